#!/usr/bin/python3
"""A small web server on 127.0.0.1 for the link checker's tests.

Prints its HTTP port and the port of the same pages over HTTPS with a
self-signed certificate on the first line of standard output, then serves
until it is killed, standard input closes, or two minutes pass.

  /ok             200                    /missing   404       /gone  410
  /error          500                    /forbidden 403 to HEAD and GET
  /nohead         405 to HEAD, 200 to GET
  /headlies       404 to HEAD, 200 to GET
  /redirect/N     302 to /redirect/N-1; /redirect/0 is 200
  /silent         accepts and never answers
  /large          405 to HEAD, then an endless 200 body to GET
  /hits           how many requests came in so far (text)
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

hits = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        global hits
        path = self.path
        if path != "/hits":
            with lock:
                hits += 1
        head = self.command == "HEAD"
        if path == "/hits":
            return self.reply(200, str(hits).encode())
        if path == "/ok":
            return self.reply(200, b"fine")
        if path == "/missing":
            return self.reply(404, b"not here")
        if path == "/gone":
            return self.reply(410, b"gone")
        if path == "/error":
            return self.reply(500, b"broken")
        if path == "/forbidden":
            return self.reply(403, b"no")
        if path == "/nohead":
            return self.reply(405 if head else 200, b"page")
        if path == "/headlies":
            return self.reply(404 if head else 200, b"page")
        if path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            if n == 0:
                return self.reply(200, b"arrived")
            return self.reply(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        if path == "/silent":
            time.sleep(60)
            return
        if path == "/large":
            if head:
                return self.reply(405)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(100000):  # about 6 GB unless the client hangs up
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        return self.reply(404)

    do_GET = handle_any
    do_HEAD = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure.daemon_threads = True
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    print(server.server_address[1], secure.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stop = threading.Timer(120, server.shutdown)
    stop.daemon = True
    stop.start()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
