#!/usr/bin/env python3
"""Holds many event streams open at once, like a fleet of daemons without the updaters, and does
what the driving script asks of them, one command a line on standard input, one line of key=value
figures on standard output for each.

Loopback only. The streams are spread over --processes client processes, each with its own
source address in 127.0.0.0/8 (127.0.0.2, 127.0.0.3, ...: one address's ports run out near 28,000
connections) and its own descriptor limit, sized for its share: two descriptors a stream, since
each client opens a second connection for the envelope while its stream stays open. Like the
daemon, a client reconnects 2 s after its stream ends and doubles the wait after each failed try
(60 s at most). Over https every client keeps the TLS session of its stream and resumes it on
reconnecting, unless told not to. Every wait is bounded by --limit seconds.

Commands:
  open                 open every stream; waits until all are open or the limit passes
  rush [SPREAD]        publish one message; every client, on reading it, waits a random time
                       below SPREAD seconds (0) and fetches the envelope (gzip, as the daemon asks)
                       on a connection of its own; waits for every fetch
  expect DATA          wait until every stream has read a message with this data (published by
                       someone else, ostrune-pack notify say)
  dropped              wait until every stream has seen its connection end (a node stopping)
  reopen               wait until every stream that dropped is open again
  sessions on|off      whether reconnects resume their TLS session
  rss PID              the resident memory of the nginx master PID's workers
  cpu PID              the CPU seconds the workers of PID have used
  quit
"""
import argparse
import errno
import multiprocessing
import os
import random
import resource
import selectors
import socket
import ssl
import sys
import time
import traceback
import urllib.parse
import urllib.request

FIRST_RECONNECT, MAX_RECONNECT = 2.0, 60.0
READ_SIZE = 16384


def loopback(host):
    return host == "localhost" or host.startswith("127.")


def workers(master_pid):
    try:
        return open(f"/proc/{master_pid}/task/{master_pid}/children").read().split()
    except OSError:
        return []


def workers_rss_kb(master_pid):
    total = 0
    for pid in workers(master_pid):
        try:
            for line in open(f"/proc/{pid}/status"):
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def workers_cpu_s(master_pid):
    tick, total = os.sysconf("SC_CLK_TCK"), 0
    for pid in workers(master_pid):
        try:
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total / tick


def percentiles(values):
    v = sorted(values)
    if not v:
        return "n=0"
    pick = lambda p: v[min(len(v) - 1, max(0, int(p / 100 * len(v) + 0.999) - 1))]
    return f"n={len(v)} p50={pick(50):.0f} p99={pick(99):.0f} max={v[-1]:.0f}"


class Conn:
    """One connection: a stream (kind "stream") or an envelope fetch (kind "fetch")."""
    __slots__ = ("client", "kind", "sock", "tls", "state", "buf", "out", "stream")

    def __init__(self, client, kind, stream=None):
        self.client, self.kind, self.stream = client, kind, stream
        self.sock = self.tls = None
        self.state, self.buf, self.out = "idle", b"", b""


class Stream:
    __slots__ = ("conn", "open", "ever_open", "session", "delay", "retry_at", "seen", "resumed",
                 "fetch_at", "fetch_done")

    def __init__(self):
        self.conn, self.open, self.ever_open, self.session = None, False, False, None
        self.delay, self.retry_at, self.seen, self.resumed = FIRST_RECONNECT, None, set(), False
        self.fetch_at = self.fetch_done = None


class Client:
    """The streams of one process and its event loop."""

    def __init__(self, args, count, source, control):
        self.a, self.source, self.control = args, source, control
        self.sel = selectors.DefaultSelector()
        self.streams = [Stream() for _ in range(count)]
        self.ctx = None
        if args.scheme == "https":
            self.ctx = ssl.create_default_context(cafile=args.ca_file)
        self.sessions = True
        self.events = {}  # data -> receipt times
        self.rush = None  # (marker, spread)
        self.fetches = {"status": [], "done": [], "resets": 0, "errors": []}
        self.drops = 0
        self.first_drop = None
        self.sel.register(control, selectors.EVENT_READ, None)

    # -- connections
    def connect(self, conn):
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        except OSError as e:  # out of descriptors: counted as this connection's failure
            conn.sock = None
            self.fail(conn, e)
            return
        conn.sock, conn.tls, conn.buf = s, None, b""
        try:
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.bind((self.source, 0))
            s.connect((self.a.host, self.a.port))
        except BlockingIOError:
            pass
        except OSError as e:
            self.fail(conn, e)
            return
        conn.state = "connecting"
        self.sel.register(s, selectors.EVENT_WRITE, conn)

    def request(self, conn):
        if conn.kind == "stream":
            return (f"GET {self.a.path} HTTP/1.1\r\nHost: {self.a.host}:{self.a.port}\r\n"
                    "Accept: text/event-stream\r\nCache-Control: no-cache\r\n"
                    "User-Agent: OstruneBackgroundUpdaterNative/2.0.1\r\n\r\n").encode()
        return (f"GET {self.a.envelope_path} HTTP/1.1\r\nHost: {self.a.host}:{self.a.port}\r\n"
                "Accept: application/json\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"
                ).encode()

    def on_ready(self, conn):
        s = conn.tls or conn.sock
        try:
            if conn.state == "connecting":
                err = conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    raise OSError(err, os.strerror(err))
                if self.ctx:
                    session = conn.stream.session if (self.sessions and conn.stream) else None
                    conn.tls = self.ctx.wrap_socket(conn.sock, server_hostname=self.a.host,
                                                    do_handshake_on_connect=False, session=session)
                    conn.state = "handshake"
                else:
                    conn.state = "sending"
                conn.out = self.request(conn)
            if conn.state == "handshake":
                conn.tls.do_handshake()
                if conn.stream:
                    conn.stream.resumed = conn.tls.session_reused
                conn.state = "sending"
                s = conn.tls
            if conn.state == "sending":
                n = s.send(conn.out)
                conn.out = conn.out[n:]
                if conn.out:
                    return
                conn.state = "reading"
                self.sel.modify(conn.sock, selectors.EVENT_READ, conn)
            if conn.state == "reading":
                while True:
                    data = s.recv(READ_SIZE)
                    if not data:
                        self.ended(conn, None)
                        return
                    conn.buf += data
                    self.parse(conn)
                    if conn.state != "reading" or not conn.tls or not conn.tls.pending():
                        break
        except (ssl.SSLWantReadError, BlockingIOError):
            self.sel.modify(conn.sock, selectors.EVENT_READ, conn)
        except ssl.SSLWantWriteError:
            self.sel.modify(conn.sock, selectors.EVENT_WRITE, conn)
        except (OSError, ssl.SSLError) as e:
            self.ended(conn, e)

    def parse(self, conn):
        st = conn.stream
        if conn.kind == "fetch":
            return  # read to the end; Connection: close
        if not st.open:
            head, sep, rest = conn.buf.partition(b"\r\n\r\n")
            if not sep:
                return
            if b" 200 " not in head.split(b"\r\n", 1)[0]:
                self.ended(conn, RuntimeError(head.split(b"\r\n", 1)[0].decode(errors="replace")))
                return
            st.open = st.ever_open = True
            st.delay = FIRST_RECONNECT
            conn.buf = rest
        *lines, conn.buf = conn.buf.split(b"\n")
        for line in lines:
            if line.startswith(b"data: "):
                self.message(st, line[6:].rstrip(b"\r").decode(errors="replace"))
        if self.ctx and st.session is None and conn.tls.session is not None:
            st.session = conn.tls.session

    def message(self, st, data):
        if data in st.seen:
            return
        st.seen.add(data)
        self.events.setdefault(data, []).append(time.monotonic())
        if self.rush and data == self.rush[0]:
            st.fetch_at = time.monotonic() + random.uniform(0, self.rush[1])

    def ended(self, conn, err):
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        (conn.tls or conn.sock).close()
        now = time.monotonic()
        if conn.kind == "fetch":
            head = conn.buf.split(b"\r\n", 1)[0].split()
            status = int(head[1]) if len(head) > 1 and head[1].isdigit() else 0
            if isinstance(err, ConnectionResetError) or (err and getattr(err, "errno", 0) == errno.ECONNRESET):
                self.fetches["resets"] += 1
            elif err or status == 0:
                self.fetches["errors"].append(repr(err) if err else "no answer")
            else:
                self.fetches["status"].append(status)
                self.fetches["done"].append(now)
            conn.stream.fetch_done = now
            return
        st = conn.stream
        st.conn = None
        if st.open:
            self.drops += 1
            self.first_drop = self.first_drop or now
            st.open, st.delay = False, FIRST_RECONNECT
            st.retry_at = now + st.delay
        else:
            st.delay = min(st.delay * 2, MAX_RECONNECT) if st.ever_open else st.delay
            st.retry_at = now + st.delay

    def fail(self, conn, err):
        conn.state = "failed"
        if conn.sock:
            conn.sock.close()
        if conn.kind == "fetch":
            self.fetches["errors"].append(repr(err))
            conn.stream.fetch_done = time.monotonic()
        else:
            conn.stream.conn = None
            conn.stream.retry_at = time.monotonic() + conn.stream.delay

    def open_stream(self, st):
        st.retry_at = None
        st.conn = Conn(self, "stream", st)
        self.connect(st.conn)

    # -- the loop
    def run(self):
        while True:
            now = time.monotonic()
            in_flight = sum(1 for st in self.streams if st.conn and not st.open)
            for st in self.streams:
                if st.conn is None and st.retry_at is not None and st.retry_at <= now:
                    if not st.ever_open and in_flight >= 200:
                        continue  # the first opening is paced; reconnects are not, as daemons'
                    self.open_stream(st)
                    in_flight += 1
                if st.fetch_at is not None and st.fetch_at <= now:
                    st.fetch_at = None
                    self.connect(Conn(self, "fetch", st))
            for key, _ in self.sel.select(timeout=0.05):
                if key.data is None:
                    if not self.command(self.control.recv()):
                        return
                else:
                    self.on_ready(key.data)

    def command(self, cmd):
        word = cmd[0]
        if word == "open":
            for st in self.streams:
                st.retry_at = time.monotonic()
        elif word == "rush":
            self.rush = (cmd[1], cmd[2])
            self.fetches = {"status": [], "done": [], "resets": 0, "errors": []}
            for st in self.streams:
                st.fetch_done = None
        elif word == "sessions":
            self.sessions = cmd[1]
        elif word == "reset-drops":
            self.drops, self.first_drop = 0, None
            for st in self.streams:
                st.resumed = False
        elif word == "quit":
            self.control.send({})
            return False
        self.control.send(self.report())
        return True

    def report(self):
        return {"open": sum(st.open for st in self.streams), "rss_kb": own_rss_kb(),
                "events": self.events, "fetches": self.fetches, "drops": self.drops,
                "first_drop": self.first_drop,
                "fetching": sum(1 for st in self.streams if st.fetch_at is not None
                                or (self.rush and data_seen(st, self.rush[0]) and st.fetch_done is None)),
                "resumed": sum(st.resumed for st in self.streams if st.open)}


def own_rss_kb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def data_seen(st, data):
    return data in st.seen


def client_main(args, count, source, control):
    # A stream and its envelope connection each, and room for reconnects under way.
    need = count * 3 + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < need:
        control.send({"fatal": f"the descriptor limit {hard} is below the {need} that {count} streams need"})
        return
    resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
    try:
        Client(args, count, source, control).run()
    except Exception:  # said to the driver, which stops the run with it
        control.send({"fatal": f"client {source}: " + traceback.format_exc()})


class Fleet:
    def __init__(self, args):
        self.a = args
        ctx = multiprocessing.get_context("fork")
        share = [args.streams // args.processes + (i < args.streams % args.processes)
                 for i in range(args.processes)]
        self.procs, self.conns = [], []
        for i, n in enumerate(share):
            parent, child = ctx.Pipe()
            source = f"127.0.0.{2 + i % args.sources}"
            p = ctx.Process(target=client_main, args=(args, n, source, child), daemon=True)
            p.start()
            self.procs.append(p)
            self.conns.append(parent)

    def ask(self, *cmd):
        for c in self.conns:
            try:
                c.send(cmd)
            except BrokenPipeError:
                sys.exit("stream_fanout: a client process ended: " +
                         ", ".join(f"exit {p.exitcode}" for p in self.procs if p.exitcode is not None))
        out = []
        for c in self.conns:
            if not c.poll(60):
                sys.exit("stream_fanout: a client process stopped answering")
            try:
                r = c.recv()
            except EOFError:
                sys.exit("stream_fanout: a client process ended: " +
                         ", ".join(f"exit {p.exitcode}" for p in self.procs if p.exitcode is not None))
            if "fatal" in r:
                sys.exit("stream_fanout: " + r["fatal"])
            out.append(r)
        return out

    def total(self, reports, key):
        return sum(r[key] for r in reports)

    def wait(self, done, what):
        deadline = time.monotonic() + self.a.limit
        while True:
            reports = self.ask("status")
            if done(reports) or time.monotonic() > deadline:
                return reports, time.monotonic() < deadline
            time.sleep(0.1)

    def received(self, reports, data):
        return [t for r in reports for t in r["events"].get(data, [])]

    def publish(self, data):
        req = urllib.request.Request(self.a.publisher, data=data.encode(), method="POST",
                                     headers={"X-EventSource-Event": "fanout_probe"})
        with urllib.request.urlopen(req, timeout=10) as answer:
            answer.read()

    def run(self, cmd):
        n = self.a.streams
        if cmd[0] == "open":
            began = time.monotonic()
            self.ask("open")
            reports, _ = self.wait(lambda r: self.total(r, "open") >= n, "streams open")
            return (f"opened={self.total(reports, 'open')} of={n} open_s={time.monotonic() - began:.1f} "
                    f"clients_rss_kb={self.total(reports, 'rss_kb')}")
        if cmd[0] == "rush":
            spread = float(cmd[1]) if len(cmd) > 1 else 0.0
            marker = f"rush-{os.getpid()}-{time.monotonic():.3f}"
            self.ask("rush", marker, spread)
            began = time.monotonic()
            self.publish(marker)
            reports, _ = self.wait(lambda r: len(self.received(r, marker)) >= n
                                   and self.total(r, "fetching") == 0, "the rush")
            got = self.received(reports, marker)
            status = [s for r in reports for s in r["fetches"]["status"]]
            done = [(t - began) * 1000 for r in reports for t in r["fetches"]["done"]]
            errors = [e for r in reports for e in r["fetches"]["errors"]]
            return (f"received={len(got)} of={n} fanout_ms {percentiles([(t - began) * 1000 for t in got])} "
                    f"envelope_200={status.count(200)} envelope_5xx={sum(s >= 500 for s in status)} "
                    f"envelope_other={sum(s not in (200,) and s < 500 for s in status)} "
                    f"resets={self.total([r['fetches'] for r in reports], 'resets')} "
                    f"failed={len(errors)}{(' (' + errors[0] + ')') if errors else ''} "
                    f"envelope_done_ms {percentiles(done)}")
        if cmd[0] == "expect":
            began = time.monotonic()
            reports, _ = self.wait(lambda r: len(self.received(r, cmd[1])) >= n, "the message")
            got = self.received(reports, cmd[1])
            return f"received={len(got)} of={n} wait_ms={(time.monotonic() - began) * 1000:.0f}"
        if cmd[0] == "dropped":
            reports, _ = self.wait(lambda r: self.total(r, "drops") >= n, "the streams to drop")
            return f"dropped={self.total(reports, 'drops')} of={n}"
        if cmd[0] == "reopen":
            reports, _ = self.wait(lambda r: self.total(r, "open") >= n, "the streams to reopen")
            first = min((r["first_drop"] for r in reports if r["first_drop"]), default=None)
            took = f"{time.monotonic() - first:.1f}" if first else "nan"
            line = (f"reopened={self.total(reports, 'open')} of={n} since_drop_s={took} "
                    f"resumed={self.total(reports, 'resumed')}")
            self.ask("reset-drops")
            return line
        if cmd[0] == "sessions":
            self.ask("sessions", cmd[1] == "on")
            return f"sessions={cmd[1]}"
        if cmd[0] == "rss":
            return f"nginx_workers_rss_kb={workers_rss_kb(int(cmd[1]))}"
        if cmd[0] == "cpu":
            return f"nginx_workers_cpu_s={workers_cpu_s(int(cmd[1])):.2f}"
        return f"unknown command {cmd[0]}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--url", required=True, help="the event stream, http(s)://127.0.0.1:PORT/path")
    ap.add_argument("--envelope-path", default="/api/client-pack/manifest-v2")
    ap.add_argument("--publisher", required=True, help="the nchan publisher URL (loopback)")
    ap.add_argument("--streams", type=int, default=10000)
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--sources", type=int, default=16, help="loopback source addresses")
    ap.add_argument("--ca-file", help="the CA to trust over https")
    ap.add_argument("--limit", type=float, default=120, help="seconds for each command at most")
    args = ap.parse_args()
    for url in (args.url, args.publisher):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", "https") or not loopback(parts.hostname or ""):
            sys.exit(f"stream_fanout: {url}: only http(s):// on loopback")
    parts = urllib.parse.urlsplit(args.url)
    args.scheme, args.host, args.path = parts.scheme, parts.hostname, parts.path or "/"
    args.port = parts.port or (443 if args.scheme == "https" else 80)
    fleet = Fleet(args)
    for line in sys.stdin:
        cmd = line.split()
        if not cmd:
            continue
        if cmd[0] == "quit":
            break
        print(fleet.run(cmd), flush=True)
    try:
        fleet.ask("quit")
    except (EOFError, OSError, SystemExit):
        pass
    for p in fleet.procs:
        p.join(timeout=10)
        if p.is_alive():
            p.kill()


if __name__ == "__main__":
    main()
