#!/usr/bin/env python3
"""Load test: many concurrent keep-alive connections through one relay to a fast nginx target.
Every reply is checked; the run fails on any failed or wrong reply.

Usage: tests/load/load.py [--connections 10000] [--requests 1000000] [--smoke]"""

import argparse
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import programs  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../bench/relay"))
from loadkit import (Proc, cpu_split, cpulist, free_port, raise_nofile, rss_kb,  # noqa: E402
                     start_nginx, wait_port, wrk)

RELAY = programs.require(programs.relay("release"), "release")
BODY = '{"alert":{"name":"HighCPU","host":"web-01"},"items":[{"id":1,"ok":true},{"id":2,"ok":false}]}'
TEMPLATE = '{"text":"{{.alert.name}} on {{.alert.host}}","n":{{len .items}}}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--connections", type=int, default=10000)
    ap.add_argument("--requests", type=int, default=1000000)
    ap.add_argument("--smoke", action="store_true", help="200 connections, 20,000 requests")
    args = ap.parse_args()
    if args.smoke:
        args.connections, args.requests = 200, 20000
    raise_nofile()
    wrk_cpus, target_cpus, relay_cpus = cpu_split()
    tmp = tempfile.mkdtemp(prefix="jr-load-")
    tport, rport = free_port(), free_port()
    target = start_nginx(tmp, "target", tport, target_cpus)
    relay = Proc([RELAY, "-p", str(rport), "-t", TEMPLATE, "-y", "http://127.0.0.1:%d/" % tport], relay_cpus)
    peak = [0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_kb(relay.p.pid))
            time.sleep(0.2)

    try:
        wait_port(rport)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        total = {"reqs": 0, "errors": 0, "non2xx": 0, "bad": 0}
        runs = []
        started = time.time()
        while total["reqs"] < args.requests:
            r = wrk(rport, args.connections, 10, wrk_cpus, BODY, tmp, expect_body="ok\n")
            runs.append(r)
            for k in total:
                total[k] += r[k]
            if r["reqs"] == 0:
                break
        stop.set()
        elapsed = time.time() - started
        p50 = max(r["p50"] for r in runs)
        p99 = max(r["p99"] for r in runs)
        print("load: %d connections, %d requests in %.1fs: %.0f req/s, p50 %.2f ms, p99 %.2f ms (worst run), "
              "peak RSS %.1f MB" % (args.connections, total["reqs"], elapsed, total["reqs"] / elapsed, p50, p99,
                                    peak[0] / 1024))
        print("socket errors %d, non-2xx %d, wrong bodies %d" % (total["errors"], total["non2xx"], total["bad"]))
        failed = total["errors"] + total["non2xx"] + total["bad"]
        if failed or relay.p.poll() is not None:
            print("FAIL")
            return 1
        print("PASS")
        return 0
    finally:
        stop.set()
        relay.stop()
        target.stop()


if __name__ == "__main__":
    sys.exit(main())
