#!/usr/bin/env python3
"""Serves the web build's output folder over loopback HTTP for the start-up benchmark.

The page names its assets by absolute path, which resolves only when the page is served from the
root of an origin; a browser that is given a URL (rather than an embedded scheme) is pointed here.
Binds 127.0.0.1 on an ephemeral port, writes the port and a newline to the descriptor named on the
command line, then serves until it is killed. Every answer carries "Cache-Control: no-store", so
each run fetches the page afresh instead of from the browser's disk cache.
Usage: serve_dist.py DIST_DIR REPORT_FD
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: serve_dist.py DIST_DIR REPORT_FD\n")
        return 2
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    report = int(sys.argv[2])
    os.write(report, f"{server.server_address[1]}\n".encode())
    os.close(report)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
