"""The shipped load balancer configurations (packaging/examples/), made runnable here: the same
files with loopback addresses and private paths in place of the production ones. Every edit
must find its line, so a change to a shipped file that the tests no longer follow fails loudly
instead of testing something else."""

import os
import re

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
EXAMPLES = os.path.join(ROOT, "packaging/examples")
HAPROXY_CFG = os.path.join(EXAMPLES, "haproxy/haproxy.cfg")
NGINX_CONF = os.path.join(EXAMPLES, "nginx/jsonrelay.conf")
KUBERNETES = os.path.join(EXAMPLES, "kubernetes")


def read(path):
    with open(path) as f:
        return f.read()


def _edit(text, edits, what):
    for pattern, replacement in edits:
        text, n = re.subn(pattern, replacement, text, flags=re.M)
        if n == 0:
            raise ValueError("%s has no line matching %r" % (what, pattern))
    return text


def haproxy_config(front_port, relay_ports, stats_socket):
    """The shipped haproxy.cfg listening on 127.0.0.1:front_port, balancing over relays on
    127.0.0.1, with its runtime socket at stats_socket and its log on standard output; it runs
    unprivileged in the foreground (no chroot, no user switch)."""
    edits = [
        (r"^    log /dev/log local0$", "    log stdout format raw local0"),
        (r"^    chroot \S+\n", ""),
        (r"^    user haproxy\n", ""),
        (r"^    group haproxy\n", ""),
        (r"^    stats socket \S+", "    stats socket " + stats_socket),
        (r"^    bind :80$", "    bind 127.0.0.1:%d" % front_port),
    ]
    for i, port in enumerate(relay_ports, 1):
        edits.append((r"^    server relay%d \S+$" % i, "    server relay%d 127.0.0.1:%d" % (i, port)))
    return _edit(read(HAPROXY_CFG), edits, HAPROXY_CFG)


def haproxy_check_timing():
    """The health-check timing of the shipped haproxy.cfg in seconds: (down, up), the longest a
    relay that refuses connections stays marked up, and the longest a relay that listens again
    stays marked down. Down: the next check comes within inter, the following ones fastinter
    apart until fall checks failed. Up: downinter, then fastinter apart until rise passed."""
    text = read(HAPROXY_CFG)
    line = re.search(r"^    default-server (.*)$", text, re.M).group(1).split()
    opts = dict(zip(line[1::2], line[2::2])) if line[0] == "check" else {}
    if not opts:
        raise ValueError("%s: default-server does not start with check" % HAPROXY_CFG)

    def seconds(v):
        return float(v[:-2]) / 1000 if v.endswith("ms") else float(v.rstrip("s"))

    inter = seconds(opts["inter"])
    fast = seconds(opts.get("fastinter", opts["inter"]))
    downinter = seconds(opts.get("downinter", opts["inter"]))
    fall, rise = int(opts["fall"]), int(opts["rise"])
    return inter + (fall - 1) * fast, downinter + (rise - 1) * fast


def nginx_config(prefix, front_port, relay_ports):
    """A main nginx.conf for a private prefix that includes the shipped jsonrelay.conf (written
    next to it) with loopback addresses; returns the main file's path."""
    edits = [(r"^    listen 80;$", "    listen 127.0.0.1:%d;" % front_port)]
    for i, port in enumerate(relay_ports, 1):
        edits.append((r"^    server 10\.0\.0\.1%d:28080 " % i, "    server 127.0.0.1:%d " % port))
    site = os.path.join(prefix, "jsonrelay.conf")
    with open(site, "w") as f:
        f.write(_edit(read(NGINX_CONF), edits, NGINX_CONF))
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    main = os.path.join(prefix, "nginx.conf")
    with open(main, "w") as f:
        f.write("""{user}
daemon off;
worker_processes 1;
pid {p}/nginx.pid;
error_log {p}/logs/error.log info;
events {{ worker_connections 256; }}
http {{
  access_log {p}/logs/access.log;
  client_body_temp_path {p}/body;
  proxy_temp_path {p}/proxy;
  fastcgi_temp_path {p}/fastcgi;
  uwsgi_temp_path {p}/uwsgi;
  scgi_temp_path {p}/scgi;
  include {site};
}}
""".format(user="user root;" if os.geteuid() == 0 else "", p=prefix, site=site))
    return main
