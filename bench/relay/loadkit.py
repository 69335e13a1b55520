"""Shared pieces of the load tools: pinned processes, an nginx in a private prefix, wrk runs
and /proc readings. Used by the relay benchmark and by the load, soak and fault suites."""

import json
import os
import resource
import socket
import subprocess
import time


def cpu_split():
    cpus = sorted(os.sched_getaffinity(0))
    n = len(cpus)
    if n >= 6:
        wrk = max(1, n // 5)
        target = max(1, n // 4)
        relay = cpus[wrk + target:]
        return cpus[:wrk], cpus[wrk:wrk + target], relay
    if n >= 3:
        return cpus[:1], cpus[1:2], cpus[2:]
    # Two cores (or one): the load and the target share a core, the relay gets the other.
    return cpus[:1], cpus[:1], cpus[-1:]


def cpulist(cpus):
    return ",".join(str(c) for c in cpus)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listening on %d" % port)


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def tree_pids(pid):
    pids = [pid]
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/stat" % p) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    pids += tree_pids(int(p))
            except OSError:
                pass
    return pids


def cpu_seconds(pid):
    total = 0
    tick = os.sysconf("SC_CLK_TCK")
    for p in set(tree_pids(pid)):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / tick


def rss_kb(pid):
    total = 0
    for p in set(tree_pids(pid)):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def nginx_conf(prefix, body_port, workers, cpus, proxy_to=None, extra_ports=(), server_extra="",
               location=None, main_extra="", http_extra="", servers_extra=""):
    """extra_ports: more ports the same server listens on; server_extra: more directives for
    the server block (for example "keepalive_timeout 0;"); location: the body of "location /"
    in place of the proxy or the fixed answer; main_extra, http_extra: more directives at the
    top and in the http block; servers_extra: more server blocks."""
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    if location is None:
        location = ('proxy_pass http://127.0.0.1:%d;' % proxy_to) if proxy_to else 'return 200 "ok\\n";'
    listen = "".join("    listen 127.0.0.1:%d reuseport backlog=65535;\n" % p
                     for p in [body_port] + list(extra_ports))
    conf = """%s
worker_processes %d;
worker_cpu_affinity %s;
pid %s/nginx.pid;
error_log %s/logs/error.log crit;
worker_rlimit_nofile 200000;
events { worker_connections 65536; multi_accept on; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_buffer_size 1m;
%s
  server {
%s    %s
    location / { %s }
  }
%s
}
""" % (main_extra, workers, " ".join(format(1 << c, "b") for c in cpus), prefix, prefix, http_extra, listen,
       server_extra, location, servers_extra)
    path = os.path.join(prefix, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


class Proc:
    def __init__(self, argv, cpus, cwd=None, env=None):
        """env: extra environment variables for the process."""
        self.p = subprocess.Popen(["taskset", "-c", cpulist(cpus)] + argv, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=cwd,
                                  preexec_fn=raise_nofile, env=dict(os.environ, **env) if env else None)

    def stop(self):
        for pid in reversed(tree_pids(self.p.pid)):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        self.p.wait()


def start_nginx(tmp, name, port, cpus, proxy_to=None, extra_ports=(), server_extra="", **more):
    """more: the further nginx_conf keywords (location, main_extra, http_extra, servers_extra)."""
    prefix = os.path.join(tmp, name)
    conf = nginx_conf(prefix, port, len(cpus), cpus, proxy_to, extra_ports, server_extra, **more)
    proc = Proc(["nginx", "-p", prefix, "-c", conf, "-g", "daemon off;"], cpus)
    wait_port(port)
    return proc


def wrk(port, conns, duration, cpus, body, tmp, expect_body=None, headers=None):
    """Runs wrk against 127.0.0.1:port with a POST of body. With expect_body, every reply is
    checked (status 200 and that exact body) and the count of bad ones is returned as "bad".
    headers: more request header fields ({"Connection": "close"} makes wrk reconnect for every
    request)."""
    lua = os.path.join(tmp, "post.lua")
    script = ('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
              'wrk.body = %s\n' % json.dumps(body))
    for name, value in (headers or {}).items():
        script += 'wrk.headers[%s] = %s\n' % (json.dumps(name), json.dumps(value))
    if expect_body is not None:
        script += """
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0 end
function response(status, headers, body)
  if status ~= 200 or body ~= %s then bad = bad + 1 end
end
function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("bad") end
  io.write("BAD " .. total .. "\\n")
end
""" % json.dumps(expect_body)
    with open(lua, "w") as f:
        f.write(script)
    threads = max(1, min(len(cpus), conns))
    out = subprocess.run(["taskset", "-c", cpulist(cpus), "wrk", "-t%d" % threads, "-c%d" % conns,
                          "-d%ds" % duration, "--timeout", "30s", "--latency", "-s", lua,
                          "http://127.0.0.1:%d/" % port],
                         capture_output=True, text=True, preexec_fn=raise_nofile).stdout
    res = {"rps": 0.0, "p50": float("nan"), "p99": float("nan"), "errors": 0, "non2xx": 0,
           "reqs": 0, "bad": 0}
    for line in out.splitlines():
        s = line.split()
        if line.startswith("Requests/sec:"):
            res["rps"] = float(s[1])
        elif s[:1] == ["50.000%"] or s[:1] == ["50%"]:
            res["p50"] = to_ms(s[1])
        elif s[:1] == ["99.000%"] or s[:1] == ["99%"]:
            res["p99"] = to_ms(s[1])
        elif line.strip().startswith("Socket errors:"):
            res["errors"] = sum(int(x.strip(",")) for x in s[2::2] if x.strip(",").isdigit())
        elif "Non-2xx" in line:
            res["non2xx"] = int(s[-1])
        elif "requests in" in line:
            res["reqs"] = int(s[0])
        elif line.startswith("BAD "):
            res["bad"] = int(s[1])
    return res


def to_ms(t):
    for suffix, mult in (("us", 0.001), ("ms", 1.0), ("s", 1000.0)):
        if t.endswith(suffix):
            return float(t[:-len(suffix)]) * mult
    return float(t)


def time_wait():
    out = subprocess.run(["ss", "-tanH", "state", "time-wait"], capture_output=True, text=True).stdout
    return len(out.splitlines())


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0
