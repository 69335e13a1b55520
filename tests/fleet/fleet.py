#!/usr/bin/env python3
"""Fleet test: HAProxy from Debian, run with the shipped haproxy.cfg, in front of three relays
and one recording target. Callers send a steady load, every request with a unique id in its
JSON body; a relay is killed with SIGKILL in mid-run and started again later (each relay in
turn in the full run), then all three are restarted one by one the way the operations guide
rolls out a new version (drained at the balancer first). Then:
- every request the caller saw answered with the target's reply reached the target exactly once;
- every other request ended in a clear failure at the caller (a connection error or the
  balancer's 5xx), none went unanswered and none reached the target twice, and only requests in
  flight when a relay died failed (none during the rolling restart);
- HAProxy marked the dead relay down within its check timing and the restarted one up again,
  read from its runtime socket.
Last, the throughput through the balancer with one, two and three relays, each pinned to one
core, against an nginx target: figures, not checks (only that every reply was right).

Usage: tests/fleet/fleet.py [--smoke] [--relay PATH]   (default: the release build; CTest runs
the smoke form on the build under test)"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))

# Each request renders its id; the target answers "done ID" after a short pause, so that a few
# requests are always in flight on every relay when one is killed.
TEMPLATE = "{{.id}}"
TARGET_PAUSE = 0.02
STATUS_POLL = 0.02   # seconds between two readings of HAProxy's server states
SLACK = 1.0          # scheduling allowance on top of the configured check timing
THROUGHPUT_BODY = '{"alert":{"name":"HighCPU","host":"web-01"},"items":[{"id":1,"ok":true},{"id":2,"ok":false}]}'
THROUGHPUT_TEMPLATE = '{"text":"{{.alert.name}} on {{.alert.host}}","n":{{len .items}}}'


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--smoke", action="store_true", help="one kill of one relay, short figures")
    ap.add_argument("--relay", help="the jsonrelay binary")
    return ap.parse_args()


ARGS = parse_args()
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests/integration"))
sys.path.insert(0, os.path.join(ROOT, "bench/relay"))
import programs  # noqa: E402

# The harness starts whichever binary JSONRELAY_BIN names.
os.environ["JSONRELAY_BIN"] = os.path.abspath(ARGS.relay) if ARGS.relay else programs.require(
    programs.relay("release"), "release")
import examples  # noqa: E402
from harness import BIN, RecordingTarget, Relay, free_port, listen_on_free_port, read_response  # noqa: E402
from loadkit import cpu_seconds, raise_nofile, start_nginx, wrk  # noqa: E402


def now():
    return time.monotonic()


def say(line):
    print(line, flush=True)


class Haproxy:
    """HAProxy in the foreground with the shipped configuration made local, its log (standard
    output and error) in a file, its runtime socket beside it."""

    def __init__(self, tmp, relay_ports, cpus=None):
        self.stats = os.path.join(tmp, "haproxy.sock")
        cfg = os.path.join(tmp, "haproxy.cfg")
        self.log_path = os.path.join(tmp, "haproxy.log")
        self._log = open(self.log_path, "wb")

        def prepare():
            if cpus:
                os.sched_setaffinity(0, cpus)
            # The configuration's maxconn needs about two descriptors a connection.
            raise_nofile()

        def start(port):
            with open(cfg, "w") as f:
                f.write(examples.haproxy_config(port, relay_ports, self.stats))
            return subprocess.Popen(["haproxy", "-db", "-f", cfg], stdin=subprocess.DEVNULL,
                                    stdout=self._log, stderr=subprocess.STDOUT, preexec_fn=prepare)

        try:
            self.port, self.proc = listen_on_free_port(start, "haproxy")
        except RuntimeError as e:
            self._log.close()
            raise RuntimeError("%s: %s" % (e, self.log()))
        deadline = now() + 60
        while True:  # the runtime socket answers once the listening socket is there
            if self.proc.poll() is not None:
                self._log.close()
                raise RuntimeError("haproxy exited: %s" % self.log())
            try:
                self.servers()
                break
            except OSError:
                if now() > deadline:
                    self.close()
                    raise
                time.sleep(0.02)

    def command(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.stats)
            s.sendall(line.encode() + b"\n")
            out = bytearray()
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out.decode()
                out += chunk

    def servers(self):
        """{server name: its row of "show stat"} for the relays' backend."""
        rows = self.command("show stat").splitlines()
        names = rows[0].lstrip("# ").split(",")
        out = {}
        for row in rows[1:]:
            cells = dict(zip(names, row.split(",")))
            if cells.get("pxname") == "relays" and cells["svname"] not in ("BACKEND", "FRONTEND"):
                out[cells["svname"]] = cells
        return out

    def wait_status(self, server, status, timeout):
        """Polls the runtime socket until server's status is exactly status; returns when."""
        deadline = now() + timeout
        while True:
            seen = self.servers()[server]["status"]
            if seen == status:
                return now()
            if now() > deadline:
                raise AssertionError("%s stayed %s, never %s" % (server, seen, status))
            time.sleep(STATUS_POLL)

    def wait_idle(self, server, timeout):
        """Polls until the balancer holds no request on server (its scur count is 0)."""
        deadline = now() + timeout
        while int(self.servers()[server]["scur"] or 0):
            if now() > deadline:
                raise AssertionError("%s still holds requests after %.0f s" % (server, timeout))
            time.sleep(STATUS_POLL)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self._log.close()


class Target(RecordingTarget):
    """The recording target: answers "done ID" for the rendered id after TARGET_PAUSE."""

    def __init__(self):
        super().__init__(reply=self.answer_for)

    @staticmethod
    def answer_for(req):
        time.sleep(TARGET_PAUSE)
        body = b"done " + req["body"]
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)

    def seen(self):
        """{id: times it arrived} over whole requests, and the count of requests cut short."""
        counts, cut = {}, 0
        with self.lock:
            requests = list(self.requests)
        for r in requests:
            if "error" in r:
                cut += 1
            else:
                key = r["body"].decode(errors="replace")
                counts[key] = counts.get(key, 0) + 1
        return counts, cut


class Callers:
    """Callers, each on its own keep-alive connection to the balancer, each sending one POST
    every 1/rate seconds (or at once when the last answer came later). Outcomes per request:
    ok (the target's reply for that id), status (any other reply: code and body), conn (a
    connection error), silent (no answer within the time limit)."""

    def __init__(self, port, callers, rate, time_limit=30):
        self.port, self.rate, self.time_limit = port, rate, time_limit
        self.results = []  # (id, started, ended, outcome, detail)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(k,), daemon=True) for k in range(callers)]
        for t in self.threads:
            t.start()

    def run(self, k):
        sock, n, next_at = None, 0, now()
        while not self.stop.is_set():
            n += 1
            rid = "c%d-%d" % (k, n)
            body = b'{"id":"%s"}' % rid.encode()
            started = now()
            outcome, detail = "ok", b""
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.time_limit)
                sock.sendall(b"POST /hook HTTP/1.1\r\nHost: fleet\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
                status, headers, data, _ = read_response(sock)
                code = int(status.split(b" ")[1])
                closing = any(h.lower() == b"connection" and v.lower() == b"close" for h, v in headers)
                if code != 200 or data != b"done " + rid.encode():
                    outcome, detail = "status", (code, data[:200])
                if closing or outcome != "ok":
                    sock.close()
                    sock = None
            except socket.timeout:
                outcome, detail = "silent", b""
            except (OSError, EOFError) as e:
                outcome, detail = "conn", repr(e).encode()
            if outcome in ("silent", "conn") and sock is not None:
                sock.close()
                sock = None
            ended = now()
            with self.lock:
                self.results.append((rid, started, ended, outcome, detail))
            next_at = max(next_at + 1.0 / self.rate, ended)
            self.stop.wait(max(0.0, next_at - now()))
        if sock is not None:
            sock.close()

    def ok_since(self, t):
        with self.lock:
            return sum(1 for r in self.results if r[3] == "ok" and r[1] >= t)

    def wait_ok(self, n, since, timeout=60):
        deadline = now() + timeout
        while self.ok_since(since) < n:
            if now() > deadline:
                raise AssertionError("only %d answers in %.0f s, wanted %d" % (self.ok_since(since), timeout, n))
            time.sleep(0.01)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=self.time_limit + 10)
        with self.lock:
            return list(self.results)


def rendered_count(relay):
    """How many requests the relay rendered (its "BODY => RENDERED" log lines)."""
    return relay.log().count(b"} => ")


def wait_rendered(relay, n, timeout=30):
    deadline = now() + timeout
    while rendered_count(relay) < n:
        if now() > deadline:
            raise AssertionError("relay on %d rendered only %d requests" % (relay.port, rendered_count(relay)))
        time.sleep(0.01)


def kill_cycles(smoke, problems):
    """The kill-and-restart run and the rolling restart; appends what went wrong to problems."""
    down_limit, up_limit = examples.haproxy_check_timing()
    callers, rate, steady = (8, 30, 300) if smoke else (12, 30, 1500)
    victims = ["relay2"] if smoke else ["relay1", "relay2", "relay3"]
    tmp = tempfile.mkdtemp(prefix="jr-fleet-")
    target = Target()
    relays, lb, lb_log, windows = {}, None, "", []
    try:
        for i in (1, 2, 3):
            relays["relay%d" % i] = Relay(template=TEMPLATE, target=target.url)
        lb = Haproxy(tmp, [r.port for r in relays.values()])
        for name in relays:
            lb.wait_status(name, "UP", up_limit + SLACK + 5)
        load = Callers(lb.port, callers, rate)
        begun = now()
        load.wait_ok(steady, begun)
        for name in relays:
            wait_rendered(relays[name], 10)
        for name in victims:
            relay = relays[name]
            killed = now()
            os.kill(relay.proc.pid, signal.SIGKILL)
            relay.proc.wait()
            down = lb.wait_status(name, "DOWN", down_limit + SLACK + 10)
            windows.append((killed, down))
            say("%s killed: marked DOWN after %.2f s (checks allow %.1f s)" % (name, down - killed, down_limit))
            if down - killed > down_limit + SLACK:
                problems.append("%s marked down %.2f s after it died, checks allow %.1f s" % (name, down - killed, down_limit))
            load.wait_ok(steady, down)  # the other two carry the load
            relay.close()
            relays[name] = relay = Relay(template=TEMPLATE, target=target.url, port=relay.port)
            listening = now()
            up = lb.wait_status(name, "UP", up_limit + SLACK + 10)
            say("%s restarted: marked UP after %.2f s (checks allow %.1f s)" % (name, up - listening, up_limit))
            if up - listening > up_limit + SLACK:
                problems.append("%s marked up %.2f s after it listened, checks allow %.1f s" % (name, up - listening, up_limit))
            wait_rendered(relay, 10)  # and it takes its share again
            load.wait_ok(steady, up)
        # A rolling restart as the operations guide describes it: drain at the balancer, wait
        # until the relay holds no request, stop it, start the new one, let it take requests.
        # Nothing may fail here.
        for name in relays:
            lb.command("set server relays/%s state drain" % name)
            lb.wait_status(name, "DRAIN", 10)
            lb.wait_idle(name, 90)
            relay = relays[name]
            relay.close()
            relays[name] = relay = Relay(template=TEMPLATE, target=target.url, port=relay.port)
            lb.command("set server relays/%s state ready" % name)
            lb.wait_status(name, "UP", up_limit + SLACK + 10)
            wait_rendered(relay, 10)
        say("rolling restart of %s: drained, stopped, started, back in rotation" % ", ".join(relays))
        load.wait_ok(steady, now())
        results = load.finish()
        target.wait_idle()
        stats = lb.servers()
    finally:
        if lb is not None:
            lb_log = lb.log()
            lb.close()
        for relay in relays.values():
            relay.close()
        target.close()

    counts, cut = target.seen()
    sent = {r[0] for r in results}
    tally = {"ok": 0, "status": 0, "conn": 0, "silent": 0}
    failed_reached = 0
    for rid, started, ended, outcome, detail in results:
        tally[outcome] += 1
        arrived = counts.get(rid, 0)
        if outcome == "ok":
            if arrived != 1:
                problems.append("%s answered by the target but arrived there %d times" % (rid, arrived))
            continue
        if outcome == "silent":
            problems.append("%s got no answer within %d s" % (rid, load.time_limit))
        elif outcome == "status" and not 500 <= detail[0] <= 599:
            problems.append("%s failed without a clear failure: %r" % (rid, detail))
        if arrived > 1:
            problems.append("%s failed and arrived at the target %d times" % (rid, arrived))
        failed_reached += arrived
        if not any(started <= down and ended >= killed for killed, down in windows):
            problems.append("%s failed (%s %r) outside the time a relay was dead" % (rid, outcome, detail))
    strangers = set(counts) - sent
    if strangers:
        problems.append("the target got ids nobody sent: %r" % sorted(strangers)[:5])
    if tally["ok"] == 0:
        problems.append("no request succeeded")
    retries = sum(int(s["wretr"] or 0) for s in stats.values())
    redispatches = sum(int(s["wredis"] or 0) for s in stats.values())
    say("%d requests in %.1f s (%d callers, each at most %d/s): %d answered by the target, %d failed "
        "(%d with the balancer's 5xx, %d connection errors; %d of them had reached the target), %d silent"
        % (len(results), now() - begun, callers, rate, tally["ok"], tally["status"] + tally["conn"],
           tally["status"], tally["conn"], failed_reached, tally["silent"]))
    say("balancer: %d retries, %d redispatched to another relay (connections refused before the "
        "request was sent); %d requests cut short at the target" % (retries, redispatches, cut))
    failures = [r for r in results if r[3] != "ok"]
    for rid, started, ended, outcome, detail in failures[:10]:
        say("  failed %s after %.3f s: %s %r, at the target %d times"
            % (rid, ended - started, outcome, detail, counts.get(rid, 0)))
    state_changes = [l for l in lb_log.splitlines() if "relays/relay" in l and (" is DOWN" in l or " is UP" in l)]
    for line in state_changes:
        say("haproxy: " + line.strip())
    if problems:
        say("haproxy log (last lines):\n" + "\n".join(lb_log.splitlines()[-20:]))
    shutil.rmtree(tmp, ignore_errors=True)


def cpu_plan():
    """CPUs for the throughput run: one each for the three relays, the rest split between the
    load (wrk), the nginx target and HAProxy. Fewer than nine: they share."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 9:
        return [[cpus[i % len(cpus)]] for i in range(3)], cpus, cpus, cpus
    rest, third = cpus[:-3], (len(cpus) - 3) // 3
    return [[c] for c in cpus[-3:]], rest[:third], rest[third:2 * third], rest[2 * third:]


def throughput(smoke, problems):
    """Prints the requests/s through the balancer with one, two and three relays serving."""
    relay_cpus, wrk_cpus, target_cpus, lb_cpus = cpu_plan()
    seconds, conns = (3, 32) if smoke else (10, 64)
    tmp = tempfile.mkdtemp(prefix="jr-fleet-tp-")
    raise_nofile()
    tport = free_port()
    target = start_nginx(tmp, "target", tport, target_cpus)
    relays = []
    say("throughput: %ds wrk runs, %d connections, relays on CPUs %s, wrk %s, nginx target %s, "
        "haproxy %s; load average %.1f (a shared machine: figures vary with its load)"
        % (seconds, conns, [c[0] for c in relay_cpus], cpuset(wrk_cpus), cpuset(target_cpus), cpuset(lb_cpus),
           os.getloadavg()[0]))
    try:
        relays = [Relay(template=THROUGHPUT_TEMPLATE, target="http://127.0.0.1:%d/" % tport, cpus=c)
                  for c in relay_cpus]
        lb = Haproxy(tmp, [r.port for r in relays], cpus=lb_cpus)
        try:
            names = ["relay1", "relay2", "relay3"]
            for name in names:
                lb.wait_status(name, "UP", 20)
            for n in (1, 2, 3):
                for i, name in enumerate(names):
                    if i < n:
                        lb.command("set server relays/%s state ready" % name)
                        lb.wait_status(name, "UP", 20)
                    else:
                        lb.command("set server relays/%s state maint" % name)
                        lb.wait_status(name, "MAINT", 20)
                busy = [relay.proc.pid for relay in relays[:n]]
                cpu_before = sum(cpu_seconds(pid) for pid in busy), cpu_seconds(lb.proc.pid)
                r = wrk(lb.port, conns, seconds, wrk_cpus, THROUGHPUT_BODY, tmp, expect_body="ok\n")
                per_request = 1000 / max(1, r["reqs"])
                relay_ms = (sum(cpu_seconds(pid) for pid in busy) - cpu_before[0]) * per_request
                lb_ms = (cpu_seconds(lb.proc.pid) - cpu_before[1]) * per_request
                say("  %d relay%s: %6.0f req/s  p50 %6.2f ms  p99 %6.2f ms  CPU-ms a request: relays %.3f, "
                    "haproxy %.3f  (%d requests, %d socket errors, %d non-2xx, %d wrong bodies)"
                    % (n, " " if n == 1 else "s", r["rps"], r["p50"], r["p99"], relay_ms, lb_ms, r["reqs"],
                       r["errors"], r["non2xx"], r["bad"]))
                if r["reqs"] == 0 or r["errors"] or r["non2xx"] or r["bad"]:
                    problems.append("throughput run with %d relays had failed replies" % n)
        finally:
            lb.close()
    finally:
        for relay in relays:
            relay.close()
        target.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def cpuset(cpus):
    return "%d-%d" % (cpus[0], cpus[-1]) if len(cpus) > 1 else str(cpus[0])


def main():
    print("fleet: relay %s, %s" % (BIN, subprocess.run(["haproxy", "-v"], capture_output=True, text=True)
                                   .stdout.splitlines()[0]), flush=True)
    problems = []
    kill_cycles(ARGS.smoke, problems)
    throughput(ARGS.smoke, problems)
    for p in problems[:50]:
        print("problem:", p)
    if len(problems) > 50:
        print("... and %d more problems" % (len(problems) - 50))
    print("FAIL" if problems else "PASS")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
