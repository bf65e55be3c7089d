#!/usr/bin/python3
"""A stand-in for the unsubscribe and tracking web service, for tests only.

It listens on 127.0.0.1 on a free port, prints "PORT <n>" as its first line
of output, records every request as one JSON line in the record file, and
stops by itself: after its lifetime, after a number of requests, or as soon
as its standard input is closed (the test that started it ended).

Usage: fake_tracking.py SCENARIO.json RECORD.jsonl

The unsubscribe service lives under "/u/" and the tracking service under
"/t/", so the bases to configure are http://127.0.0.1:<port>/u/ and
http://127.0.0.1:<port>/t/.

  GET  /u/?ping                 200, body holds the identification text
  GET  /u/?i=<install>&t=<tok>  200, a page with a confirm button (records nothing)
  POST /u/?i=<install>&t=<tok>  records "one-click" when the form body is
                                List-Unsubscribe=One-Click, else "link"
  GET  /t/o.php?i=&t=           a 1x1 GIF; records "open" (n 0)
  GET  /t/c.php?i=&t=&n=&u=&s=  checks s, records "click" with n, 302 to u;
                                403 for a bad signature or an install whose
                                secret the service has not learned yet
  POST /u/collect.php, /t/collect.php   form "secret", "since": registers the
                                install, answers {"rows": [...]} (tracking
                                also "more") with the rows of ids above since
  POST /_control/rows           JSON {"service": "u"|"t", "rows": [...]}: adds
                                scripted rows while the server runs

Link key: hex(HMAC-SHA256(key = secret, message = label)), the label being
"linkkey1" unless the scenario says otherwise; a click signature is
base64url(first 16 bytes of HMAC-SHA256(key = link key text,
message = install "\\n" token "\\n" n "\\n" url)). The install id of a
secret is the first 32 hex digits of its SHA-256.

The scenario (all members optional):

  {"lifetime_s": 120, "max_requests": 5000,
   "link_key_label": "linkkey1", "ping_text": "qvnt-unsubscribe-service",
   "page_size": 100, "more_always": false,
   "secrets": ["<64 hex>"],          installs known from the start
   "unsub_rows": [{"id": 1, "at": "...", "kind": "link", "token": "..."}],
   "track_rows": [{"id": 1, "at": "...", "kind": "click", "token": "...", "n": 2}],
   "script": [{"method": "POST", "path": "/t/collect.php", "times": 1,
               "status": 500, "reason": "Oops", "body": "text" | "json": {...},
               "delay_s": 2}]}

Scripted rows are handed to every install, exactly as written (a row may be
malformed on purpose); their ids should be unique. Events the service records
itself get the next ids after the highest id seen and go only to the install
they name. A script entry matches on method and exact path (without the
query); the first one with turns left answers instead of the service.
"""

import base64
import datetime
import hashlib
import hmac
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GIF = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")


def b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def install_id(secret):
    return hashlib.sha256(secret.encode("utf-8")).hexdigest()[:32]


class Fake:
    def __init__(self, scenario, record_path):
        self.scenario = scenario
        self.record_path = record_path
        self.lock = threading.Lock()
        self.count = 0
        self.turns = {}
        self.label = scenario.get("link_key_label", "linkkey1")
        self.keys = {}  # install id -> link key
        for s in scenario.get("secrets", []):
            self.learn(s)
        self.rows = {"u": list(scenario.get("unsub_rows", [])), "t": list(scenario.get("track_rows", []))}
        # Recorded events: (service, install id, row)
        self.events = []
        self.next_id = 1 + max([self._id(r) for r in self.rows["u"] + self.rows["t"]] + [0])

    @staticmethod
    def _id(row):
        try:
            return int(row.get("id", 0)) if isinstance(row, dict) else 0
        except (TypeError, ValueError):
            return 0

    def learn(self, secret):
        key = hmac.new(secret.encode("utf-8"), self.label.encode("ascii"), hashlib.sha256).hexdigest()
        self.keys[install_id(secret)] = key
        return install_id(secret)

    def record(self, entry):
        with self.lock:
            with open(self.record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def next_script(self, method, path):
        with self.lock:
            for i, s in enumerate(self.scenario.get("script", [])):
                if s.get("method", method) != method or s.get("path", path) != path:
                    continue
                used = self.turns.get(i, 0)
                if "times" in s and used >= s["times"]:
                    continue
                self.turns[i] = used + 1
                return s
        return None

    def add_event(self, service, install, kind, token, n=0):
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
        with self.lock:
            row = {"id": self.next_id, "at": now, "kind": kind, "token": token}
            if service == "t":
                row["n"] = n
            self.next_id += 1
            self.events.append((service, install, row))

    def add_rows(self, service, rows):
        with self.lock:
            self.rows[service].extend(rows)
            self.next_id = max([self.next_id] + [self._id(r) + 1 for r in rows])

    def collect(self, service, secret, since):
        install = self.learn(secret)
        with self.lock:
            rows = [r for r in self.rows[service] if not isinstance(r, dict) or self._id(r) > since]
            rows += [r for (s, i, r) in self.events if s == service and i == install and r["id"] > since]
        rows.sort(key=self._id)
        if service == "u":
            return {"rows": rows}
        size = int(self.scenario.get("page_size", 100))
        page = rows[:size]
        more = bool(self.scenario.get("more_always", False)) or len(rows) > size
        return {"rows": page, "more": more}

    def signature_ok(self, install, token, n, url, sig):
        key = self.keys.get(install)
        if key is None:
            return False
        msg = "\n".join([install, token, n, url]).encode("utf-8")
        want = b64url(hmac.new(key.encode("utf-8"), msg, hashlib.sha256).digest()[:16])
        return hmac.compare_digest(want, sig)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None

    def log_message(self, fmt, *args):
        pass

    def _answer(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=None, reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        return status

    def _json(self, obj, status=200):
        return self._answer(status, json.dumps(obj).encode("utf-8"), "application/json")

    def _handle(self):
        fake = self.fake
        with fake.lock:
            fake.count += 1
        parts = urllib.parse.urlsplit(self.path)
        path, query = parts.path, urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        form = {}
        if "application/x-www-form-urlencoded" in (self.headers.get("Content-Type") or ""):
            form = {k: v[0] for k, v in urllib.parse.parse_qs(raw.decode("utf-8", "replace"),
                                                              keep_blank_values=True).items()}
        entry = {"method": self.command, "path": path, "query": parts.query, "form": form,
                 "body": raw.decode("utf-8", "replace"), "headers": [[k, v] for k, v in self.headers.items()]}
        status = self._route(path, query, form, raw)
        entry["status"] = status
        fake.record(entry)

    def _route(self, path, query, form, raw):
        fake = self.fake
        script = fake.next_script(self.command, path)
        if script is not None:
            time.sleep(float(script.get("delay_s", 0)))
            if "status" in script:
                if "json" in script:
                    body, ctype = json.dumps(script["json"]).encode("utf-8"), "application/json"
                else:
                    body, ctype = script.get("body", "").encode("utf-8"), "text/plain; charset=utf-8"
                return self._answer(int(script["status"]), body, ctype, reason=script.get("reason"))

        def q(name):
            return query.get(name, [""])[0]

        if path == "/_control/rows" and self.command == "POST":
            data = json.loads(raw.decode("utf-8"))
            fake.add_rows(data.get("service", "t"), data.get("rows", []))
            return self._answer(204)
        if path in ("/u/collect.php", "/t/collect.php"):
            if self.command != "POST":
                return self._answer(405, b"POST only")
            secret = form.get("secret", "")
            try:
                since = int(form.get("since", "0"))
            except ValueError:
                return self._answer(400, b"since is not a number")
            if not secret:
                return self._answer(403, b"no secret")
            return self._json(fake.collect(path[1], secret, since))
        if path == "/t/o.php":
            if q("i") and q("t"):
                fake.add_event("t", q("i"), "open", q("t"))
            return self._answer(200, GIF, "image/gif", {"Cache-Control": "no-store"})
        if path == "/t/c.php":
            try:
                url = b64url_decode(q("u")).decode("utf-8")
            except ValueError:
                return self._answer(400, b"bad target")
            if not fake.signature_ok(q("i"), q("t"), q("n"), url, q("s")):
                return self._answer(403, b"this link was changed or is not from a known installation")
            try:
                n = int(q("n"))
            except ValueError:
                n = 0
            fake.add_event("t", q("i"), "click", q("t"), n)
            return self._answer(302, b"", headers={"Location": url})
        if path == "/u/":
            if "ping" in query:
                text = fake.scenario.get("ping_text", "qvnt-unsubscribe-service")
                return self._answer(200, ("<html><body>%s</body></html>" % text).encode("utf-8"),
                                    "text/html; charset=utf-8")
            if not q("i") or not q("t"):
                return self._answer(400, b"missing i or t")
            if self.command == "POST":
                body = raw.decode("utf-8", "replace")
                kind = "one-click" if "List-Unsubscribe=One-Click" in body else "link"
                fake.add_event("u", q("i"), kind, q("t"))
                return self._answer(200, b"<html><body>You are unsubscribed.</body></html>",
                                    "text/html; charset=utf-8")
            page = ("<html><body><form method=\"post\"><button name=\"confirm\" value=\"1\">"
                    "Unsubscribe</button></form></body></html>")
            return self._answer(200, page.encode("utf-8"), "text/html; charset=utf-8")
        return self._answer(404, b"not here")

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_HEAD(self):
        self._handle()


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        scenario = json.load(f)
    Handler.fake = Fake(scenario, sys.argv[2])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop = threading.Event()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    deadline = time.monotonic() + float(scenario.get("lifetime_s", 120))
    limit = int(scenario.get("max_requests", 5000))
    while not stop.is_set() and time.monotonic() < deadline and Handler.fake.count < limit:
        stop.wait(0.1)
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
