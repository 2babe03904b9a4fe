#!/usr/bin/env python3
"""A loopback proxy in front of `ostrune-pack serve` that sends every answer body at a fixed rate
and counts the body bytes it sent for mod files, for the kill-and-restart benchmark.

Usage: throttle_proxy.py UPSTREAM_PORT RATE_BYTES_PER_S COUNT_FILE [--port PORT] [--no-ranges]
Listens on PORT (any free one when 0 or not given) and prints "listening on
http://127.0.0.1:PORT" once it answers. COUNT_FILE holds the bytes sent so
far for paths under /client-pack/mods-v2/, rewritten after every piece. With --no-ranges the Range
header of a request is dropped, so every download starts from its first byte, as a client that
cannot continue one does.
"""
import argparse
import http.client
import http.server
import os
import threading
import time

arguments = argparse.ArgumentParser()
arguments.add_argument("upstream_port", type=int)
arguments.add_argument("rate", type=float)
arguments.add_argument("count_file")
arguments.add_argument("--port", type=int, default=0)
arguments.add_argument("--no-ranges", action="store_true")
args = arguments.parse_args()
upstream_port, rate, count_file, no_ranges = args.upstream_port, args.rate, args.count_file, args.no_ranges
piece = 16 * 1024
lock = threading.Lock()
served = 0


def note(n):
    global served
    with lock:
        served += n
        with open(count_file + ".tmp", "w") as f:
            f.write(f"{served}\n")
        # Whole or not at all for a reader.
        os.replace(count_file + ".tmp", count_file)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("host", "connection") and
                   not (no_ranges and k.lower() == "range")}
        up = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=60)
        up.request("GET", self.path, headers=headers)
        answer = up.getresponse()
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() not in ("connection", "transfer-encoding", "keep-alive"):
                self.send_header(k, v)
        length = answer.getheader("Content-Length")
        if length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        counted = self.path.startswith("/client-pack/mods-v2/")
        started = time.monotonic()
        sent = 0
        try:
            while True:
                data = answer.read(piece)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()
                sent += len(data)
                if counted:
                    note(len(data))
                ahead = started + sent / rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            up.close()


http.server.ThreadingHTTPServer.allow_reuse_address = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
server.daemon_threads = True
note(0)
print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
