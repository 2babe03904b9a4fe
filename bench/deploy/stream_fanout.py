#!/usr/bin/env python3
"""Holds many event streams open at once without running updaters, then publishes one message
and measures how long it takes to reach every stream.

Loopback only. The streams are spread over a few processes, each with its own event loop, so
that the client's own reading adds little to the figures. Every phase has a deadline; the run
ends by itself within --limit seconds.

Prints one line of key=value figures:
  streams, connect_s (time to open them all), fanout_p50_ms / p99 / max (from the publish's
  POST until each stream read the message's data line), nginx_workers_rss_kb before and with
  the streams open, and rss_per_stream_kb.
"""
import argparse
import asyncio
import multiprocessing
import os
import sys
import time
import urllib.parse
import urllib.request


def loopback(host):
    return host == "localhost" or host == "::1" or host.startswith("127.")


def workers_rss_kb(master_pid):
    """Resident memory of the nginx master's children (its workers), in KiB."""
    total = 0
    try:
        children = open(f"/proc/{master_pid}/task/{master_pid}/children").read().split()
    except OSError:
        return 0
    for pid in children:
        try:
            for line in open(f"/proc/{pid}/status"):
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


async def one_stream(host, port, path, marker, ready, received, stop):
    reader, writer = await asyncio.open_connection(host, port)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nAccept: text/event-stream\r\n"
                 "Cache-Control: no-cache\r\n\r\n".encode())
    await writer.drain()
    status = await reader.readline()
    if b" 200 " not in status:
        raise RuntimeError(f"stream answered {status!r}")
    while (await reader.readline()) not in (b"\r\n", b""):
        pass  # headers
    ready()
    want = b"data: " + marker.encode()
    try:
        while not stop.is_set():
            line = await reader.readline()
            if not line:
                raise RuntimeError("stream ended before the message")
            if line.rstrip(b"\r\n") == want:
                received.append(time.time())
                break
    finally:
        writer.close()


def stream_process(args, count, conn):
    """Opens `count` streams, says "ready" once all are open, and sends back the receipt times."""
    async def run():
        received, opened, stop = [], [0], asyncio.Event()
        tasks = []
        for start in range(0, count, 250):  # paced, so that the listen backlog never overflows
            for _ in range(min(250, count - start)):
                tasks.append(asyncio.create_task(one_stream(
                    args.host, args.port, args.path, args.marker,
                    lambda: opened.__setitem__(0, opened[0] + 1), received, stop)))
            await asyncio.sleep(0.02)
        deadline = time.time() + args.limit
        while opened[0] < count and time.time() < deadline:
            if any(t.done() and t.exception() for t in tasks):
                break
            await asyncio.sleep(0.05)
        conn.send(("ready", opened[0]))
        done, pending = await asyncio.wait(tasks, timeout=max(1, deadline - time.time()))
        stop.set()
        for t in pending:
            t.cancel()
        errors = [repr(t.exception()) for t in done if not t.cancelled() and t.exception()]
        conn.send(("received", received, errors[:3]))
    asyncio.run(run())


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--url", required=True, help="the event stream, http://127.0.0.1:PORT/path")
    ap.add_argument("--publisher", required=True, help="the nchan publisher URL (loopback)")
    ap.add_argument("--streams", type=int, default=10000)
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--nginx-pid", type=int, default=0, help="nginx master, for its workers' memory")
    ap.add_argument("--limit", type=float, default=120, help="seconds for the whole run")
    args = ap.parse_args()
    started = time.time()
    for url in (args.url, args.publisher):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "http" or not loopback(parts.hostname or ""):
            sys.exit(f"stream_fanout: {url}: only http:// on loopback")
    parts = urllib.parse.urlsplit(args.url)
    args.host, args.port, args.path = parts.hostname, parts.port or 80, parts.path or "/"
    args.marker = f"fanout-{os.getpid()}-{int(started)}"

    rss_before = workers_rss_kb(args.nginx_pid) if args.nginx_pid else 0
    ctx = multiprocessing.get_context("fork")
    procs, conns = [], []
    share = [args.streams // args.processes + (i < args.streams % args.processes)
             for i in range(args.processes)]
    for n in share:
        parent, child = ctx.Pipe()
        p = ctx.Process(target=stream_process, args=(args, n, child), daemon=True)
        p.start()
        procs.append(p)
        conns.append(parent)
    opened = 0
    for c in conns:
        if c.poll(args.limit):
            opened += c.recv()[1]
    connect_s = time.time() - started
    time.sleep(1)  # let the last subscriptions settle before measuring and publishing
    rss_open = workers_rss_kb(args.nginx_pid) if args.nginx_pid else 0

    request = urllib.request.Request(args.publisher, data=args.marker.encode(), method="POST",
                                     headers={"X-EventSource-Event": "fanout_probe"})
    published = time.time()
    with urllib.request.urlopen(request, timeout=10) as answer:
        answer.read()
    times, errors = [], []
    remaining = max(1, args.limit - (time.time() - started))
    for c in conns:
        if c.poll(remaining):
            _, got, errs = c.recv()
            times += got
            errors += errs
    for p in procs:
        p.join(timeout=5)
        if p.is_alive():
            p.kill()
    lat = sorted((t - published) * 1000 for t in times)
    per_stream = (rss_open - rss_before) / opened if opened else float("nan")
    print(f"streams={args.streams} opened={opened} received={len(lat)} connect_s={connect_s:.1f} "
          f"fanout_p50_ms={percentile(lat, 50):.1f} fanout_p99_ms={percentile(lat, 99):.1f} "
          f"fanout_max_ms={(lat[-1] if lat else float('nan')):.1f} "
          f"nginx_workers_rss_kb_before={rss_before} nginx_workers_rss_kb_open={rss_open} "
          f"rss_per_stream_kb={per_stream:.2f}")
    if errors:
        print("errors: " + "; ".join(errors[:3]), file=sys.stderr)
    sys.exit(0 if opened == args.streams and len(lat) == args.streams else 1)


if __name__ == "__main__":
    main()
