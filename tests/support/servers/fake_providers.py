#!/usr/bin/python3
"""A scripted stand-in for the SendGrid, Mailgun and Postmark HTTP APIs.
Its "script" alone also plays the AI writing service (sign-in and
/v1/qvr/generate), and a plain proxy: an absolute request target is
answered like a path.

Written from the services' public API documentation, for tests only. It
listens on 127.0.0.1 on a free port, prints "PORT <n>" on its first line of
output, records every request it receives as one JSON line in the record file,
and stops by itself: after its lifetime, after a number of requests, or as
soon as its standard input is closed (the test that started it ended).

Usage: fake_providers.py SCENARIO.json RECORD.jsonl [--tls CERT KEY]

Paths may start with "/us" or "/eu": that names the region the request was
meant for, so the US and EU default hosts of a service can both be pointed
here. The scenario (all members optional):

  {"lifetime_s": 120, "max_requests": 5000, "max_body": 0,
   "sendgrid": {"keys": {"KEY": ["mail.send", "suppression.read"]},
                "suppressions": {"bounces": [{"email": ..., "created": ...}]}},
   "mailgun":  {"keys": ["KEY"], "page_size_cap": 1000,
                "domains": {"us": {"mg.example.com": {"state": "active",
                                   "type": "custom", "is_disabled": false}}},
                "lists": {"mg.example.com": {"bounces": [{...}]}}},
   "postmark": {"tokens": ["TOKEN"], "inactive": ["addr"],
                "streams": {"broadcast": {"MessageStreamType": "Broadcasts",
                            "UnsubscribeHandlingType": "Postmark"}},
                "suppressions": {"broadcast": [{...}]}},
   "script": [{"method": "POST", "path": "/v3/mail/send", "times": 1,
               "status": 429, "headers": {"Retry-After": "60"},
               "json": {...} | "body": "text" | "body_b64": "...", "reset_in_s": 30,
               "delay_s": 2, "drop": "before_status" | "mid_body",
               "body_file": "/path", "no_length": true,
               "trickle": {"chunk": 1000, "every_s": 0.2}, "stall_after": 1000}]}

"body_file" answers with a file's bytes; "no_length" leaves out Content-Length
and ends the body by closing; "trickle" sends the body in pieces with pauses;
"stall_after" sends that many bytes and then nothing more until the test ends.

In a scripted "json" answer, {{BASE}} stands for the fake's own address
with the request's region prefix. A script entry matches on method and on "path" (exact, without the region
prefix and the query) or "path_re" (a regular expression searched in the path
with its query); the first entry that matches and has turns left answers. An
entry with only "delay_s" waits and then lets the service answer.
"""

import base64
import datetime
import email.parser
import email.policy
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SENDGRID_LISTS = ("bounces", "invalid_emails", "spam_reports", "unsubscribes")
MAILGUN_LISTS = ("bounces", "complaints", "unsubscribes")


class Fake:
    def __init__(self, scenario, record_path):
        self.scenario = scenario
        self.record_path = record_path
        self.lock = threading.Lock()
        self.count = 0
        self.turns = {}
        self.base = ""

    def record(self, entry):
        with self.lock:
            with open(self.record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def next_script(self, method, path, full):
        with self.lock:
            for i, s in enumerate(self.scenario.get("script", [])):
                if s.get("method", method) != method:
                    continue
                if "path" in s and s["path"] != path:
                    continue
                if "path_re" in s and not re.search(s["path_re"], full):
                    continue
                used = self.turns.get(i, 0)
                if "times" in s and used >= s["times"]:
                    continue
                self.turns[i] = used + 1
                return s
        return None


def parse_form(content_type, body):
    """The parts of a multipart/form-data body, in order."""
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    parts = []
    if not msg.is_multipart():
        return parts
    for p in msg.iter_parts():
        data = p.get_payload(decode=True) or b""
        entry = {
            "name": p.get_param("name", header="content-disposition"),
            "filename": p.get_filename(),
            "content_type": p.get_content_type() if p.get("Content-Type") else None,
            "size": len(data),
        }
        if entry["filename"] is None:
            entry["value"] = data.decode("utf-8", "replace")
        else:
            entry["data_b64"] = base64.b64encode(data).decode("ascii")
        parts.append(entry)
    return parts


def mailgun_date(unix):
    d = datetime.datetime.fromtimestamp(unix, datetime.timezone.utc)
    return d.strftime("%a, %d %b %Y %H:%M:%S UTC")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeProviders/1.0"
    fake = None

    def log_message(self, fmt, *args):
        pass

    # -- plumbing ---------------------------------------------------------
    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def handle_any(self, method):
        fake = self.fake
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        split = urllib.parse.urlsplit(self.path)
        raw_path = split.path
        region = ""
        for r in ("us", "eu"):
            if raw_path == "/" + r or raw_path.startswith("/" + r + "/"):
                region = r
                raw_path = raw_path[len(r) + 1:]
        path = urllib.parse.unquote(raw_path)
        self.region = region or "us"
        self.prefix = "/" + region if region else ""
        self.query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        self.body = body

        entry = {
            "method": method,
            "peer_port": self.client_address[1],
            "region": region,
            "path": path,
            "raw_path": raw_path,
            "raw_query": split.query,
            "query": self.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            entry["form"] = parse_form(ctype, body)
            entry["body"] = ""
        fake.record(entry)
        self.form = entry.get("form", [])

        with fake.lock:
            fake.count += 1
            if fake.count >= fake.scenario.get("max_requests", 5000):
                threading.Thread(target=self.server.shutdown, daemon=True).start()

        full = raw_path + ("?" + split.query if split.query else "")
        script = fake.next_script(method, path, full)
        if script is not None:
            if "delay_s" in script:
                time.sleep(script["delay_s"])
            if script.get("drop") == "before_status":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if "status" in script:
                headers = dict(script.get("headers", {}))
                if "reset_in_s" in script:
                    headers["X-RateLimit-Reset"] = str(int(time.time()) + script["reset_in_s"])
                if "json" in script:
                    data = json.dumps(script["json"]).replace("{{BASE}}", self.own_base())
                    self.answer_raw(script["status"], data.encode("utf-8"), "application/json", headers,
                                    drop=script.get("drop"))
                else:
                    if "body_file" in script:
                        with open(script["body_file"], "rb") as f:
                            data = f.read()
                    else:
                        data = (base64.b64decode(script["body_b64"]) if "body_b64" in script
                                else script.get("body", "").encode("utf-8"))
                    if any(k in script for k in ("no_length", "trickle", "stall_after")):
                        self.answer_stream(script["status"], data, script, headers)
                        return
                    self.answer_raw(script["status"], data,
                                    script.get("content_type", "text/plain"), headers,
                                    drop=script.get("drop"))
                return

        max_body = fake.scenario.get("max_body", 0)
        if max_body and len(body) > max_body:
            self.too_large(path)
            return
        try:
            self.route(method, path)
        except Exception as e:  # a fault of the fake, not of the client
            self.answer(500, {"message": "fake server fault: %s" % e})

    def answer(self, status, obj, headers=None, drop=None):
        data = json.dumps(obj).encode("utf-8")
        self.answer_raw(status, data, "application/json", headers or {}, drop=drop)

    def answer_raw(self, status, data, content_type, headers=None, drop=None):
        self.send_response(status)
        if data or status not in (202, 204):
            self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if drop == "mid_body":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(data)

    def answer_stream(self, status, data, script, headers):
        self.send_response(status)
        self.send_header("Content-Type", script.get("content_type", "application/octet-stream"))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if script.get("no_length"):
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.close_connection = True
        trickle = script.get("trickle")
        stall = script.get("stall_after")
        try:
            if stall is not None:
                self.wfile.write(data[:stall])
                self.wfile.flush()
                time.sleep(script.get("stall_s", 30))
                return
            if trickle:
                step = max(1, int(trickle.get("chunk", 1000)))
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                    time.sleep(trickle.get("every_s", 0.2))
            else:
                self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def too_large(self, path):
        if path.startswith("/v3/mail/") or path.startswith("/v3/suppression"):
            self.answer(413, {"errors": [{"message": "Payload Too Large", "field": None}]})
        elif path.startswith("/v3/"):
            self.answer_raw(413, b"Request Entity Too Large", "text/plain")
        else:
            self.answer(413, {"ErrorCode": 413, "Message": "Request Entity Too Large"})

    def own_base(self):
        host = self.headers.get("Host", "127.0.0.1")
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return "%s://%s%s" % (scheme, host, self.prefix)

    def route(self, method, path):
        if path.startswith("/v3/mail/") or path == "/v3/scopes" or path.startswith("/v3/suppression/"):
            return self.sendgrid(method, path)
        if path.startswith("/v3/"):
            return self.mailgun(method, path)
        if path == "/email" or path.startswith("/message-streams/"):
            return self.postmark(method, path)
        self.answer(404, {"message": "Not found"})

    # -- SendGrid ---------------------------------------------------------
    def sendgrid(self, method, path):
        cfg = self.fake.scenario.get("sendgrid", {})
        auth = self.headers.get("Authorization", "")
        key = auth[7:] if auth.startswith("Bearer ") else None
        scopes = cfg.get("keys", {}).get(key)
        if scopes is None:
            return self.answer(401, {"errors": [{"field": None, "message":
                               "The provided authorization grant is invalid, expired, or revoked"}]})
        if method == "GET" and path == "/v3/scopes":
            return self.answer(200, {"scopes": scopes})
        if method == "POST" and path == "/v3/mail/send":
            if "mail.send" not in scopes:
                return self.answer(403, {"errors": [{"field": None, "message": "access forbidden"}]})
            try:
                msg = json.loads(self.body.decode("utf-8"))
            except ValueError:
                return self.answer(400, {"errors": [{"field": None, "message": "Bad Request"}]})
            errors = []
            try:
                to = msg["personalizations"][0]["to"][0]["email"]
                if "@" not in to:
                    errors.append({"field": "personalizations.0.to.0.email", "message":
                                   "Does not contain a valid address."})
            except (KeyError, IndexError, TypeError):
                errors.append({"field": "personalizations", "message":
                               "The personalizations field is required."})
            if "@" not in str(msg.get("from", {}).get("email", "")):
                errors.append({"field": "from.email", "message":
                               "The from email does not contain a valid address."})
            if not msg.get("content"):
                errors.append({"field": "content", "message": "Unless a valid template_id is provided, "
                               "the content parameter is required."})
            if errors:
                return self.answer(400, {"errors": errors})
            return self.answer_raw(202, b"", "", {"X-Message-Id": uuid.uuid4().hex[:22]})
        m = re.fullmatch(r"/v3/suppression/([a-z_]+)", path)
        if method == "GET" and m and m.group(1) in SENDGRID_LISTS:
            if "suppression.read" not in scopes:
                return self.answer(403, {"errors": [{"field": None, "message": "access forbidden"}]})
            items = cfg.get("suppressions", {}).get(m.group(1), [])
            start = int(self.query.get("start_time", ["0"])[0] or 0)
            if start:
                items = [i for i in items if int(i.get("created", 0)) >= start]
            limit = min(int(self.query.get("limit", ["500"])[0]), 500)
            offset = int(self.query.get("offset", ["0"])[0])
            return self.answer(200, items[offset:offset + limit])
        self.answer(404, {"errors": [{"field": None, "message": "resource not found"}]})

    # -- Mailgun ----------------------------------------------------------
    def mailgun(self, method, path):
        cfg = self.fake.scenario.get("mailgun", {})
        auth = self.headers.get("Authorization", "")
        ok = False
        if auth.startswith("Basic "):
            try:
                user, _, key = base64.b64decode(auth[6:]).decode("utf-8").partition(":")
                ok = user == "api" and key in cfg.get("keys", [])
            except ValueError:
                ok = False
        if not ok:
            return self.answer_raw(401, b"Forbidden", "text/plain")
        domains = cfg.get("domains", {}).get(self.region, {})
        m = re.fullmatch(r"/v3/domains/([^/]+)", path)
        if method == "GET" and m:
            d = domains.get(m.group(1))
            if d is None:
                return self.answer(404, {"message": "Domain not found"})
            info = {"name": m.group(1), "state": d.get("state", "active"),
                    "type": d.get("type", "custom"), "is_disabled": d.get("is_disabled", False)}
            return self.answer(200, {"domain": info, "receiving_dns_records": [],
                                     "sending_dns_records": []})
        m = re.fullmatch(r"/v3/([^/]+)/([a-z]+)", path)
        if not m or m.group(1) not in domains:
            return self.answer(404, {"message": "Domain not found"})
        domain, what = m.group(1), m.group(2)
        if method == "POST" and what == "messages":
            fields = {p["name"]: p.get("value") for p in self.form if p.get("filename") is None}
            if not fields.get("from"):
                return self.answer(400, {"message": "'from' parameter is missing"})
            if "@" not in (fields.get("to") or ""):
                return self.answer(400, {"message": "'to' parameter is not a valid address. "
                                         "please check documentation"})
            if not (fields.get("text") or fields.get("html")):
                return self.answer(400, {"message": "Need at least one of 'text' or 'html' parameters "
                                         "specified"})
            return self.answer(200, {"id": "<%s@%s>" % (uuid.uuid4().hex, domain),
                                     "message": "Queued. Thank you."})
        if method == "GET" and what in MAILGUN_LISTS:
            items = cfg.get("lists", {}).get(domain, {}).get(what, [])
            limit = min(int(self.query.get("limit", ["100"])[0]), cfg.get("page_size_cap", 1000))
            start = 0
            if self.query.get("page", [""])[0] == "next":
                after = self.query.get("address", [""])[0]
                idx = [i for i, it in enumerate(items) if it.get("address") == after]
                start = idx[0] + 1 if idx else len(items)
            page = items[start:start + limit]
            out = []
            for it in page:
                it = dict(it)
                if isinstance(it.get("created_at"), int):
                    it["created_at"] = mailgun_date(it["created_at"])
                out.append(it)
            base = "%s/v3/%s/%s" % (self.own_base(), domain, what)
            last = page[-1]["address"] if page else ""
            paging = {
                "first": "%s?limit=%d" % (base, limit),
                "last": "%s?page=last&limit=%d" % (base, limit),
                "next": "%s?page=next&address=%s&limit=%d" % (base, urllib.parse.quote(last), limit),
                "previous": "%s?page=previous&limit=%d" % (base, limit),
            }
            return self.answer(200, {"items": out, "paging": paging})
        self.answer(404, {"message": "Not found"})

    # -- Postmark ---------------------------------------------------------
    def postmark(self, method, path):
        cfg = self.fake.scenario.get("postmark", {})
        token = self.headers.get("X-Postmark-Server-Token")
        if token not in cfg.get("tokens", []):
            return self.answer(401, {"ErrorCode": 10, "Message":
                               "Request does not contain a valid Server token."})
        streams = cfg.get("streams", {})
        if method == "POST" and path == "/email":
            try:
                msg = json.loads(self.body.decode("utf-8"))
            except ValueError:
                return self.answer(422, {"ErrorCode": 402, "Message": "Received invalid JSON input."})
            to = str(msg.get("To", ""))
            if "@" not in str(msg.get("From", "")):
                return self.answer(422, {"ErrorCode": 300, "Message": "Invalid 'From' address: '%s'."
                                         % msg.get("From", "")})
            if "@" not in to:
                return self.answer(422, {"ErrorCode": 300, "Message":
                                         "Error parsing 'To': Illegal email address '%s'." % to})
            if not msg.get("HtmlBody") and not msg.get("TextBody"):
                return self.answer(422, {"ErrorCode": 300, "Message":
                                         "Provide either email TextBody or HtmlBody or both."})
            stream = msg.get("MessageStream", "outbound")
            if stream not in streams:
                return self.answer(422, {"ErrorCode": 1235, "Message":
                                         "The 'MessageStream' provided does not exist on this server."})
            if to.lower() in [a.lower() for a in cfg.get("inactive", [])]:
                return self.answer(422, {"ErrorCode": 406, "Message":
                                         "You tried to send to recipient(s) that have been marked as "
                                         "inactive."})
            return self.answer(200, {"To": to, "SubmittedAt": datetime.datetime.now(
                datetime.timezone.utc).isoformat(), "MessageID": str(uuid.uuid4()),
                "ErrorCode": 0, "Message": "OK"})
        m = re.fullmatch(r"/message-streams/([^/]+)(/suppressions/dump)?", path)
        if method == "GET" and m:
            sid = m.group(1)
            s = streams.get(sid)
            if s is None:
                return self.answer(422, {"ErrorCode": 1226, "Message":
                                         "The message stream for the provided 'ID' was not found."})
            if m.group(2):
                items = cfg.get("suppressions", {}).get(sid, [])
                since = self.query.get("fromdate", [""])[0]
                if since:
                    items = [i for i in items if i.get("CreatedAt", "")[:10] >= since]
                return self.answer(200, {"Suppressions": items})
            return self.answer(200, {
                "ID": sid, "ServerID": 1, "Name": s.get("Name", sid),
                "Description": "", "MessageStreamType": s.get("MessageStreamType", "Broadcasts"),
                "SubscriptionManagementConfiguration": {
                    "UnsubscribeHandlingType": s.get("UnsubscribeHandlingType", "None")}})
        self.answer(404, {"ErrorCode": 404, "Message": "Not found"})


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    with open(args[0], encoding="utf-8") as f:
        scenario = json.load(f)
    fake = Fake(scenario, args[1])
    Handler.fake = fake
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(args) >= 5 and args[2] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[3], args[4])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1024):
                pass
        except (OSError, ValueError):
            pass
        server.shutdown()

    def watch_clock():
        time.sleep(scenario.get("lifetime_s", 120))
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=watch_clock, daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
