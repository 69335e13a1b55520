#!/usr/bin/env python3
"""Soak test: a steady load through one relay for a while. Afterwards the relay's open
descriptors and threads must be back at their baseline, the heap bytes in use must be back at
their warmed-up level (no leak), and RSS, once the allocator has handed its free memory back,
must be back near its baseline. The heap figures come from heap_probe.c, preloaded into the
relay (compiled on the fly); RSS alone mixes leaks with memory the allocator keeps for reuse.

Usage: tests/load/soak.py [--minutes 10] [--connections 256] [--warmup 30] [--smoke]"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import programs  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../../bench/relay"))
from loadkit import (Proc, cpu_split, fd_count, free_port, raise_nofile, rss_kb,  # noqa: E402
                     start_nginx, thread_count, wait_port, wrk)

RELAY = programs.require(programs.relay("release"), "release")
BODY = '{"a":{"b":[1,2,3]},"s":"%s"}' % ("x" * 2000)
TEMPLATE = '{{range .a.b}}{{.}},{{end}}{{printf "%.10s" .s}}'
MB = 1 << 20


class HeapProbe:
    def __init__(self, tmp):
        self.so = os.path.join(tmp, "heap_probe.so")
        self.out = os.path.join(tmp, "heap.txt")
        subprocess.run(["gcc", "-shared", "-fPIC", "-O1", "-o", self.so, os.path.join(HERE, "heap_probe.c"),
                        "-lpthread"], check=True)
        self.env = {"LD_PRELOAD": self.so, "JR_HEAP_PROBE": self.out}

    def read(self, pid):
        """Trims the relay's heap; returns (bytes in use, bytes free in the allocator)."""
        def lines():
            try:
                with open(self.out) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        seen = len(lines())
        os.kill(pid, 10)  # SIGUSR1
        deadline = time.time() + 30
        while time.time() < deadline:
            now = lines()
            if len(now) > seen:
                m = re.match(r"heap-probe: in-use (\d+) free (\d+)", now[-1])
                return int(m.group(1)), int(m.group(2))
            time.sleep(0.05)
        raise RuntimeError("heap probe did not answer")


def snapshot(pid, probe=None):
    s = {"fds": fd_count(pid), "threads": thread_count(pid), "rss_mb": round(rss_kb(pid) / 1024, 1)}
    if probe:
        used, free = probe.read(pid)
        s.update(heap_mb=round(used / MB, 2), trimmed_rss_mb=round(rss_kb(pid) / 1024, 1))
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--connections", type=int, default=256)
    ap.add_argument("--warmup", type=int, default=30, help="seconds of load before the baseline")
    ap.add_argument("--smoke", action="store_true", help="30 seconds after a 5-second warmup")
    args = ap.parse_args()
    if args.smoke:
        args.minutes, args.warmup = 0.5, 5
    raise_nofile()
    wrk_cpus, target_cpus, relay_cpus = cpu_split()
    tmp = tempfile.mkdtemp(prefix="jr-soak-")
    probe = HeapProbe(tmp)
    tport, rport = free_port(), free_port()
    target = start_nginx(tmp, "target", tport, target_cpus)
    relay = Proc([RELAY, "-p", str(rport), "-t", TEMPLATE, "-y", "http://127.0.0.1:%d/" % tport], relay_cpus,
                 env=probe.env)
    pid = relay.p.pid  # taskset execs the relay in place
    try:
        wait_port(rport)
        # Warm up at the full load so the allocator's per-thread pools have grown to their
        # working size before the baseline is taken.
        wrk(rport, args.connections, args.warmup, wrk_cpus, BODY, tmp)
        time.sleep(1)
        base = snapshot(pid, probe)
        print("baseline %s" % base, flush=True)
        deadline = time.time() + args.minutes * 60
        reqs = bad = 0
        while time.time() < deadline:
            r = wrk(rport, args.connections, min(30, max(1, int(deadline - time.time()))), wrk_cpus, BODY, tmp,
                    expect_body="ok\n")
            reqs += r["reqs"]
            bad += r["errors"] + r["non2xx"] + r["bad"]
            print("  %8d requests, %.0f req/s: %s" % (reqs, r["rps"], snapshot(pid)), flush=True)
        # The relay gives memory back by itself: within 10 seconds RSS is within 64 MB of the
        # warmed-up baseline, before the probe's own trim.
        ended = time.time()
        untrimmed = snapshot(pid)
        while untrimmed["rss_mb"] > base["rss_mb"] + 64 and time.time() - ended < 10:
            time.sleep(0.2)
            untrimmed = snapshot(pid)
        given_back = time.time() - ended
        after = snapshot(pid, probe)
        print("soak: %.1f min, %d requests, %d failed" % (args.minutes, reqs, bad))
        print("after: %s (before the trim: RSS %.1f MB, %.1f s after the load)"
              % (after, untrimmed["rss_mb"], given_back))
        checks = {
            "no failed request": bad == 0 and reqs > 0,
            "descriptors back at baseline": after["fds"] <= base["fds"],
            "threads back at baseline": after["threads"] <= base["threads"],
            "heap in use back at baseline": after["heap_mb"] <= base["heap_mb"] * 1.1 + 1,
            "trimmed RSS back near baseline": after["trimmed_rss_mb"] <= base["trimmed_rss_mb"] * 1.25 + 8,
            "RSS given back within 10 s": untrimmed["rss_mb"] <= base["rss_mb"] + 64,
        }
        for name, ok in checks.items():
            print("  %-32s %s" % (name, "ok" if ok else "FAILED"))
        ok = all(checks.values()) and relay.p.poll() is None
        print("PASS" if ok else "FAIL")
        return 0 if ok else 1
    finally:
        relay.stop()
        target.stop()


if __name__ == "__main__":
    sys.exit(main())
