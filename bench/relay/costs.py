"""Per-request costs that wall-clock noise on a shared machine cannot blur: system calls
(strace -c over sequential requests), user-space instructions (callgrind) and heap allocations
(memcheck's heap summary), each the difference between a warmed-up point and N requests later,
divided by N. Used by bench/relay/run; each function takes a started peer."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time

from loadkit import cpulist, tree_pids, wait_port


def post_once(port, body, ask_close=False):
    """One POST on a fresh connection, read until the peer closes; returns the whole reply.
    The peers measured close the caller's connection after the reply by themselves (jsonrelay
    relays the target's "Connection: close", the -close peers are configured so); ask_close
    adds "Connection: close" for peers that keep callers."""
    head = ("POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n%s\r\n" % (port, len(body), "Connection: close\r\n" if ask_close else ""))
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head.encode() + body.encode())
        out = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return out
            out += piece


def drive(port, body, n):
    for _ in range(n):
        reply = post_once(port, body)
        if not reply.startswith(b"HTTP/1.1 200"):
            raise RuntimeError("bad reply: %r" % reply[:200])


def strace_calls(pids, port, body, n):
    """System calls per request over n sequential requests, epoll_wait left out; returns
    (total per request, {name: per request})."""
    out = tempfile.mktemp(prefix="jr-strace-")
    tids = []
    for pid in pids:
        tids += [int(t) for t in os.listdir("/proc/%d/task" % pid)]
    argv = ["strace", "-c", "-f", "-o", out] + sum((["-p", str(t)] for t in tids), [])
    tracer = subprocess.Popen(argv, stderr=subprocess.DEVNULL)
    time.sleep(1)  # attaching has no completion signal; strace attaches before it returns to wait
    drive(port, body, n)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    calls = {}
    with open(out) as f:
        for line in f:
            s = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(s) >= 5 and s[-1] not in ("total", "syscall") and s[3].isdigit():
                calls[s[-1]] = int(s[3])
    os.unlink(out)
    calls.pop("epoll_wait", None)
    calls.pop("epoll_pwait", None)
    per = {k: v / n for k, v in calls.items()}
    return sum(per.values()), per


def callgrind_instructions(argv, cpus, port, body, n, warm=200):
    """User-space instructions per request of a jsonrelay started under callgrind."""
    d = tempfile.mkdtemp(prefix="jr-cg-")
    outfile = os.path.join(d, "cg.out")
    p = subprocess.Popen(["taskset", "-c", cpulist(cpus), "valgrind", "--tool=callgrind",
                          "--callgrind-out-file=" + outfile + ".%p"] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port, timeout=60)
        drive(port, body, warm)
        subprocess.run(["callgrind_control", "-z", str(p.pid)], capture_output=True)
        drive(port, body, n)
        subprocess.run(["callgrind_control", "-d", str(p.pid)], capture_output=True)
        total = 0
        for name in os.listdir(d):
            with open(os.path.join(d, name)) as f:
                text = f.read()
            # The dump made after zeroing holds only the n requests.
            if "Trigger: Client Request" in text or "trigger" in text.lower():
                m = re.search(r"^summary: (\d+)", text, re.M) or re.search(r"^totals: (\d+)", text, re.M)
                if m:
                    total = max(total, int(m.group(1)))
        return total / n
    finally:
        p.kill()
        p.wait()
        subprocess.run(["rm", "-rf", d])


def heap_allocations(argv, cpus, port, body, small=100, large=600):
    """Heap allocations per request: memcheck's total over `large` requests minus that over
    `small`, divided by the difference (start-up and shutdown cancel out)."""
    def total(n):
        log = tempfile.mktemp(prefix="jr-mc-")
        p = subprocess.Popen(["taskset", "-c", cpulist(cpus), "valgrind", "--tool=memcheck",
                              "--leak-check=no", "--log-file=" + log] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_port(port, timeout=60)
            drive(port, body, n)
        finally:
            p.send_signal(signal.SIGTERM)
            p.wait()
        with open(log) as f:
            m = re.search(r"total heap usage: ([\d,]+) allocs", f.read())
        os.unlink(log)
        return int(m.group(1).replace(",", ""))
    return (total(large) - total(small)) / (large - small)


def nginx_workers(proc):
    return [p for p in tree_pids(proc.p.pid) if p != proc.p.pid]
