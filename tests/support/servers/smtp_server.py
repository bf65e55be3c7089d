#!/usr/bin/python3
"""A throwaway SMTP server for tests, on 127.0.0.1 only (aiosmtpd).

    smtp_server.py CONFIG.json

The config (all keys optional):
  dir             folder for events.jsonl and the received messages (default: beside the config)
  plain           true: a listener without TLS from the first byte (default true)
  implicit        true: a second listener with TLS from the first byte
  cert, key       certificate chain and key; with them the plain listener offers STARTTLS
  starttls        false: do not offer STARTTLS even with a certificate
  require_starttls  refuse everything but EHLO/NOOP/QUIT before STARTTLS
  auth_require_tls  offer AUTH only over TLS on the plain listener (default true)
  users           {"login": "password"}
  mechanisms      AUTH mechanisms offered, out of PLAIN, LOGIN, CRAM-MD5 (default PLAIN, LOGIN)
  greeting        a reply line instead of the 220 greeting (the server then hangs up),
                  or "silent": accept and never say a word
  ehlo            a reply line for EHLO instead of the capabilities
  pipelining      true: announce PIPELINING (RFC 2920) in the EHLO reply
  mail            {"sender address": "reply line"} answered to MAIL FROM
  rcpt            {"recipient address": "reply line"} answered to RCPT TO
  data            {"recipient address": "reply line" | "drop" | "hangup"} answered at the end
                  of DATA; "drop" cuts the connection instead of answering, "hangup" accepts
                  the message and then closes the session, as a server does with an idle one
  idle_timeout    seconds a session may sit idle before the server closes it (default 300)
  lifetime        seconds after which the server stops by itself (default 300)

Prints one JSON line {"plain": port, "implicit": port} once every listener
accepts. Every command is appended to events.jsonl as {"conn", "verb", "tls",
"arg"} (the AUTH argument is never kept, only its mechanism); every accepted
message is saved as msg-N.eml with msg-N.json (envelope, tls, login).
Stops on SIGTERM, when stdin closes (the test died) or after lifetime.
"""
import asyncio
import base64
import hmac
import json
import logging
import os
import secrets
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

ALL_MECHANISMS = {"PLAIN", "LOGIN", "CRAM-MD5"}


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.conns = 0
        self.mails = 0
        self.events = open(os.path.join(folder, "events.jsonl"), "a", buffering=1)

    def next_conn(self):
        with self.lock:
            self.conns += 1
            return self.conns

    def event(self, conn, verb, tls, arg=""):
        with self.lock:
            self.events.write(json.dumps({"conn": conn, "verb": verb, "tls": tls, "arg": arg}) + "\n")

    def mail(self, envelope, tls, login):
        with self.lock:
            self.mails += 1
            base = os.path.join(self.folder, "msg-%d" % self.mails)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        info = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "tls": tls, "login": login}
        with open(base + ".json.tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".json.tmp", base + ".json")


class Handler:
    def __init__(self, cfg, recorder):
        self.cfg = cfg
        self.rec = recorder
        self.users = {k.encode(): v.encode() for k, v in cfg.get("users", {}).items()}

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.cfg.get("pipelining"):
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        reply = self.cfg.get("mail", {}).get(address)
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        reply = self.cfg.get("rcpt", {}).get(address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        for rcpt in envelope.rcpt_tos:
            reply = self.cfg.get("data", {}).get(rcpt)
            if reply == "drop":
                server.transport.abort()
                # The lost connection cancels this coroutine.
                await asyncio.sleep(30)
            if reply == "hangup":
                asyncio.get_running_loop().call_later(0.05, server.transport.close)
                break
            if reply:
                return reply
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        self.rec.mail(envelope, server.is_tls(), login)
        return "250 OK: queued"

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and self.users.get(auth_data.login) == auth_data.password
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@localhost>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)
        login, _, digest = answer.partition(b" ")
        password = self.users.get(login)
        expected = hmac.new(password, challenge.encode(), "md5").hexdigest().encode() if password else b""
        ok = password is not None and hmac.compare_digest(expected, digest)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b"") if ok else None)


class RecordingSMTP(SMTP):
    def __init__(self, handler, cfg, recorder, **kwargs):
        super().__init__(handler, **kwargs)
        self.cfg = cfg
        self.rec = recorder
        self.conn = recorder.next_conn()

    def is_tls(self):
        if self._tls_protocol is not None:
            return True
        return self.transport is not None and self.transport.get_extra_info("ssl_object") is not None

    async def _handle_client(self):
        greeting = self.cfg.get("greeting")
        if greeting == "silent":
            await asyncio.sleep(3600)
        if greeting:
            await self.push(greeting)
            self.transport.close()
            return
        await super()._handle_client()

    def note(self, verb, arg=""):
        self.rec.event(self.conn, verb, self.is_tls(), arg or "")

    async def smtp_EHLO(self, arg):
        self.note("EHLO", arg)
        if self.cfg.get("ehlo"):
            return await self.push(self.cfg["ehlo"])
        return await super().smtp_EHLO(arg)

    async def smtp_AUTH(self, arg):
        self.note("AUTH", (arg or "").split(" ")[0])
        return await super().smtp_AUTH(arg)


def _recorded(verb, keep_arg):
    base = getattr(SMTP, "smtp_" + verb)

    async def method(self, arg):
        self.note(verb, arg if keep_arg else "")
        return await base(self, arg)

    return method


for _verb, _keep in (("HELO", True), ("MAIL", True), ("RCPT", True), ("STARTTLS", False),
                     ("DATA", False), ("RSET", False), ("NOOP", False), ("QUIT", False)):
    setattr(RecordingSMTP, "smtp_" + _verb, _recorded(_verb, _keep))


class RecordingController(Controller):
    def __init__(self, handler, cfg, recorder, **kwargs):
        self.cfg = cfg
        self.rec = recorder
        super().__init__(handler, **kwargs)

    def factory(self):
        return RecordingSMTP(self.handler, self.cfg, self.rec, **self.SMTP_kwargs)

    def _trigger_server(self):
        # The readiness probe of Controller.start() waits a second for a
        # greeting that a silent server never gives; connecting is enough.
        if self.cfg.get("greeting") == "silent":
            with socket.create_connection((self.hostname, self.port), timeout=5):
                pass
            return
        super()._trigger_server()


def server_context(cfg):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cfg["cert"], cfg["key"])
    return ctx


def main():
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    with open(sys.argv[1]) as f:
        cfg = json.load(f)
    folder = cfg.get("dir") or os.path.dirname(os.path.abspath(sys.argv[1]))
    rec = Recorder(folder)
    handler = Handler(cfg, rec)
    wanted = set(cfg.get("mechanisms", ["PLAIN", "LOGIN"]))
    common = dict(
        hostname="127.0.0.1",
        server_hostname="localhost",
        authenticator=handler.authenticate,
        auth_exclude_mechanism=sorted(ALL_MECHANISMS - wanted),
        timeout=float(cfg.get("idle_timeout", 300)),
        ident="test-smtp",
        # aiosmtpd gives up after 5 s by default: too short beside a parallel build.
        ready_timeout=60.0,
    )
    has_cert = bool(cfg.get("cert"))
    controllers = []
    ports = {}
    if cfg.get("plain", True):
        kw = dict(common, auth_require_tls=cfg.get("auth_require_tls", True))
        if has_cert and cfg.get("starttls", True):
            kw["tls_context"] = server_context(cfg)
            kw["require_starttls"] = bool(cfg.get("require_starttls", False))
        port = free_port()
        c = RecordingController(handler, cfg, rec, port=port, **kw)
        c.start()
        controllers.append(c)
        ports["plain"] = port
    if cfg.get("implicit") and has_cert:
        port = free_port()
        c = RecordingController(handler, cfg, rec, port=port, ssl_context=server_context(cfg),
                                auth_require_tls=False, **common)
        c.start()
        controllers.append(c)
        ports["implicit"] = port

    print(json.dumps(ports), flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(float(cfg.get("lifetime", 300)))
    for c in controllers:
        try:
            c.stop()
        except Exception:
            pass
    os._exit(0)


if __name__ == "__main__":
    main()
