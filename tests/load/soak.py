#!/usr/bin/env python3
"""Soak test: a steady load through one relay for a while; afterwards the relay's open
descriptors, threads and RSS must be back near their baseline.

Usage: tests/load/soak.py [--minutes 10] [--connections 256] [--smoke]"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../bench/relay"))
from loadkit import (Proc, cpu_split, fd_count, free_port, raise_nofile, rss_kb,  # noqa: E402
                     start_nginx, thread_count, wait_port, wrk)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
RELAY = os.environ.get("JSONRELAY_BIN", os.path.join(ROOT, "build/release/src/relay/jsonrelay"))
BODY = '{"a":{"b":[1,2,3]},"s":"%s"}' % ("x" * 2000)
TEMPLATE = '{{range .a.b}}{{.}},{{end}}{{printf "%.10s" .s}}'


def snapshot(pid):
    return {"fds": fd_count(pid), "threads": thread_count(pid), "rss_mb": rss_kb(pid) / 1024}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--connections", type=int, default=256)
    ap.add_argument("--smoke", action="store_true", help="30 seconds")
    args = ap.parse_args()
    if args.smoke:
        args.minutes = 0.5
    raise_nofile()
    wrk_cpus, target_cpus, relay_cpus = cpu_split()
    tmp = tempfile.mkdtemp(prefix="jr-soak-")
    tport, rport = free_port(), free_port()
    target = start_nginx(tmp, "target", tport, target_cpus)
    relay = Proc([RELAY, "-p", str(rport), "-t", TEMPLATE, "-y", "http://127.0.0.1:%d/" % tport], relay_cpus)
    try:
        wait_port(rport)
        # Warm up once so lazily grown pools count in the baseline.
        wrk(rport, args.connections, 2, wrk_cpus, BODY, tmp)
        time.sleep(1)
        base = snapshot(relay.p.pid)
        deadline = time.time() + args.minutes * 60
        reqs = bad = 0
        samples = []
        while time.time() < deadline:
            r = wrk(rport, args.connections, min(30, max(1, int(deadline - time.time()))), wrk_cpus, BODY, tmp,
                    expect_body="ok\n")
            reqs += r["reqs"]
            bad += r["errors"] + r["non2xx"] + r["bad"]
            samples.append(snapshot(relay.p.pid))
        time.sleep(2)
        after = snapshot(relay.p.pid)
        print("soak: %.1f min, %d requests, %d failed" % (args.minutes, reqs, bad))
        print("baseline %s" % base)
        print("under load (last) %s" % (samples[-1] if samples else {}))
        print("after %s" % after)
        ok = (bad == 0 and after["fds"] <= base["fds"] + 2 and after["threads"] <= base["threads"]
              and after["rss_mb"] <= base["rss_mb"] * 1.5 + 16)
        print("PASS" if ok else "FAIL")
        return 0 if ok else 1
    finally:
        relay.stop()
        target.stop()


if __name__ == "__main__":
    sys.exit(main())
