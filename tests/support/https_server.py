#!/usr/bin/env python3
"""Scripted HTTPS server for the PDF download tests. Listens on 127.0.0.1 only.

Makes a throw-away CA and a server certificate for 127.0.0.1 and localhost in --dir (ca.pem is the
trust anchor for the client), binds a free port, writes it to --dir/port and serves until
--lifetime seconds have passed or it is terminated.

Paths:
  /bytes/N                     200 with N bytes of the pattern (i * 7 + 3) % 256
  /empty                       204 without a body
  /headers                     200 whose body is the request head as received
  /status/CODE                 CODE with a short body and a made-up reason phrase
  /redirect?code=C&to=URL      C with "Location: URL" (URL may be empty), after waiting `delay`
                               seconds (default 0)
  /no-location?code=C          C without a Location header
  /chain/K                     K > 0: 302 to /chain/K-1, alternately relative on this host and
                               absolute on the other of 127.0.0.1 / localhost; K = 0: /bytes/64
  /stall-body?seconds=S        200 announcing 1000 bytes, sends 10, then waits S seconds
  /stall-head?seconds=S        reads the request, then waits S seconds before closing
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

MAX_STALL_SECONDS = 40


def make_certificates(directory):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Pelmar test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def pattern(size):
    block = bytes((i * 7 + 3) % 256 for i in range(256))
    whole, rest = divmod(size, 256)
    return block * whole + block[:rest]


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "test"
    sys_version = ""

    def log_message(self, *args):
        pass

    def send_body(self, code, body, phrase=None):
        self.send_response(code, phrase)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def other_host(self):
        host = self.headers.get("Host", "").rsplit(":", 1)[0]
        return "localhost" if host == "127.0.0.1" else "127.0.0.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = url.path.strip("/").split("/")
        seconds = min(float(query.get("seconds", "1")), MAX_STALL_SECONDS)
        if parts[0] == "bytes" and len(parts) == 2:
            self.send_body(200, pattern(int(parts[1])))
        elif parts[0] == "empty":
            self.send_response(204)
            self.end_headers()
        elif parts[0] == "headers":
            head = self.requestline + "\r\n"
            head += "".join("%s: %s\r\n" % item for item in self.headers.items()) + "\r\n"
            self.send_body(200, head.encode("latin-1"))
        elif parts[0] == "status" and len(parts) == 2:
            self.send_body(int(parts[1]), b"status body", "Server Phrase")
        elif parts[0] == "redirect":
            time.sleep(min(float(query.get("delay", "0")), MAX_STALL_SECONDS))
            self.send_response(int(query.get("code", "302")))
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "no-location":
            self.send_body(int(query.get("code", "302")), b"no location here")
        elif parts[0] == "chain" and len(parts) == 2:
            left = int(parts[1])
            if left == 0:
                self.send_body(200, pattern(64))
                return
            if left % 2:
                location = "/chain/%d" % (left - 1)
            else:
                location = "https://%s:%d/chain/%d" % (self.other_host(),
                                                        self.server.server_port, left - 1)
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(seconds)
        elif parts[0] == "stall-head":
            time.sleep(seconds)
            self.close_connection = True
        else:
            self.send_body(404, b"unknown path")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    # The TLS handshake runs on the connection's own thread, so a slow client holds no one else.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(MAX_STALL_SECONDS + 5)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    make_certificates(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"),
                            os.path.join(args.dir, "server.key"))
    server = Server(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_port))
    os.rename(port_file + ".tmp", port_file)

    # Ends with the test that started it, even when that test crashes: a server left behind would
    # keep the test runner's output open.
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
