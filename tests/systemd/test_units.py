"""The package's systemd units under a real systemd: a Debian 12 root (debootstrap, cached under
build/nspawn/) booted with systemd-nspawn on a private network, the package from `make package`
installed in it with dpkg, two instances of jsonrelay@ started against two recording targets
inside the container, and the bodies the targets receive compared byte for byte with what
jsonrelay-render makes of the same template files. A start-up failure of jsonrelay.service must
show its reason in the journal.

Run it with `make test-systemd` (as root; needs debootstrap and systemd-container, which
`scripts/install-deps nspawn` installs). JR_DEB names another package."""

import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import programs  # noqa: E402

ROOT = programs.ROOT
CACHE = os.path.join(ROOT, "build/nspawn")
BOOT_SECONDS = 180

# Inside the container: a target that records each request's body to /var/lib/recorder/PORT
# and answers 200 "recorded".
RECORDER = r'''
import socket, sys
port = int(sys.argv[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(16)
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        data += c.recv(65536)
    head, _, rest = data.partition(b"\r\n\r\n")
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    if fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                rest += c.recv(65536)
            size, _, rest = rest.partition(b"\r\n")
            size = int(size.split(b";")[0], 16)
            while len(rest) < size + 2:
                rest += c.recv(65536)
            if size == 0:
                break
            body, rest = body + rest[:size], rest[size + 2:]
    else:
        body = rest
        while len(body) < int(fields.get(b"content-length", b"0")):
            body += c.recv(65536)
    with open("/var/lib/recorder/%d.tmp" % port, "wb") as f:
        f.write(body)
    import os
    os.rename("/var/lib/recorder/%d.tmp" % port, "/var/lib/recorder/%d" % port)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nrecorded")
    c.close()
'''

RECORDER_UNIT = """[Unit]
Description=recording target on port %i
[Service]
ExecStart=/usr/bin/python3 /usr/local/lib/recorder.py %i
StateDirectory=recorder
"""

# Sent from the host into the container's network: waits until the port accepts, posts the
# body, prints the answer's body.
CLIENT = r'''
import socket, sys, time
port, body = int(sys.argv[1]), sys.argv[2].encode()
deadline = time.monotonic() + 60
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
s.sendall(b"POST /hook HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
          b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data.partition(b"\r\n\r\n")[2])
'''

DOCUMENT = b'{"alert":{"name":"HighCPU","host":"web-01","state":"firing"},"n":3}'
# Two webhooks; the files end in line feeds that must reach the relay, and hold what a shell
# would otherwise expand.
INSTANCES = {
    "chat": (8081, 9101, b'{"text":"{{.alert.name}} on {{.alert.host}}: {{.alert.state}}"}\n'),
    "ticket": (8082, 9102, b"title=$HOME `id` $(id) %i %% \\n {{.alert.name}}\nseen={{.n}}\n\n"),
}


def run(args, timeout=600, **kw):
    p = subprocess.run(args, capture_output=True, timeout=timeout, **kw)
    if p.returncode != 0:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(args), p.returncode,
                                                    p.stdout.decode(errors="replace"),
                                                    p.stderr.decode(errors="replace")))
    return p


def package():
    deb = os.environ.get("JR_DEB")
    if not deb:
        debs = sorted(glob.glob(os.path.join(ROOT, "build/release/jsonrelay_*.deb")), key=os.path.getmtime)
        deb = debs[-1] if debs else None
    if not deb or not os.path.isfile(deb):
        missing = "no package: run make package first (or make test-systemd)"
        raise AssertionError(missing) if os.environ.get("CI") else unittest.SkipTest(missing)
    return deb


def mirror():
    for path, key in (("/etc/apt/sources.list.d/debian.sources", "URIs:"), ("/etc/apt/sources.list", "deb")):
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if line.startswith(key + " ") and "security" not in line:
                        return line.split()[1]
    return "http://deb.debian.org/debian"


def base_root(deb):
    """A tarball of a Debian 12 root with systemd, python3 and the package's dependencies,
    made once per set of dependencies."""
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
    needed = sorted({d.split("(")[0].split("|")[0].strip() for d in depends.split(",") if d.strip()})
    include = ["systemd", "systemd-sysv", "dbus", "python3"] + needed
    key = hashlib.sha256(" ".join(include).encode()).hexdigest()[:12]
    tar = os.path.join(CACHE, "bookworm-%s.tar" % key)
    if not os.path.exists(tar):
        os.makedirs(CACHE, exist_ok=True)
        work = tempfile.mkdtemp(dir=CACHE)
        try:
            run(["debootstrap", "--variant=minbase", "--include=" + ",".join(include), "bookworm",
                 work + "/root", mirror()], timeout=1800)
            run(["tar", "-C", work + "/root", "-cf", tar + ".part", "."])
            os.rename(tar + ".part", tar)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return tar


def container_init(nspawn_pid):
    """The PID (on the host) of the container's init: a descendant of systemd-nspawn that is
    PID 1 in its own namespace and runs systemd (before that, it is nspawn's own child)."""
    todo, seen = [nspawn_pid], set()
    while todo:
        pid = todo.pop()
        seen.add(pid)
        try:
            with open("/proc/%d/status" % pid) as f:
                status = f.read()
            nspid = [l.split()[1:] for l in status.splitlines() if l.startswith("NSpid:")][0]
            if pid != nspawn_pid and nspid[-1] == "1":
                with open("/proc/%d/comm" % pid) as f:
                    return pid if f.read().strip() == "systemd" else None
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    todo += [int(c) for c in f.read().split() if int(c) not in seen]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
    return None


@programs.needs(os.geteuid() == 0, "needs root (systemd-nspawn)")
@programs.needs(shutil.which("systemd-nspawn") and shutil.which("debootstrap"),
                "needs systemd-nspawn and debootstrap: scripts/install-deps nspawn")
class BootedContainer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = package()
        tar = base_root(cls.deb)
        cls.work = tempfile.mkdtemp(prefix="run-", dir=CACHE)
        cls.root = os.path.join(cls.work, "root")
        os.mkdir(cls.root)
        run(["tar", "-C", cls.root, "-xf", tar])
        shutil.copy(cls.deb, os.path.join(cls.root, "root/jsonrelay.deb"))
        os.makedirs(os.path.join(cls.root, "usr/local/lib"), exist_ok=True)
        with open(os.path.join(cls.root, "usr/local/lib/recorder.py"), "w") as f:
            f.write(RECORDER)
        with open(os.path.join(cls.root, "etc/systemd/system/recorder@.service"), "w") as f:
            f.write(RECORDER_UNIT)
        cls.console = open(os.path.join(cls.work, "console.log"), "wb")
        cls.nspawn = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "--boot", "--private-network", "--register=no",
             "--keep-unit", "--console=pipe", "--machine=jr-units-%d" % os.getpid(),
             "--directory=" + cls.root],
            stdin=subprocess.DEVNULL, stdout=cls.console, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + BOOT_SECONDS
            cls.init = None
            while cls.init is None and time.monotonic() < deadline and cls.nspawn.poll() is None:
                cls.init = container_init(cls.nspawn.pid)
                if cls.init is None:
                    time.sleep(0.05)
            if cls.init is None:
                raise AssertionError("the container did not start: %s" % cls.console_text())
            # Blocks until the boot has finished (running, or degraded when a unit failed), once
            # the container's systemd takes requests (before, there is no bus: "offline" or no
            # answer).
            state = ""
            while state in ("", "offline") and time.monotonic() < deadline:
                p = cls.inside(["systemctl", "is-system-running", "--wait"], check=False,
                               timeout=BOOT_SECONDS)
                state = p.stdout.decode().strip()
                if state in ("", "offline"):
                    time.sleep(0.1)
            if state not in ("running", "degraded"):
                raise AssertionError("the container's boot ended %r: %s" % (state, p.stderr.decode()))
            cls.inside(["dpkg", "-i", "/root/jsonrelay.deb"])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.nspawn.poll() is None:
            cls.nspawn.send_signal(signal.SIGTERM)  # nspawn asks the container's systemd to halt
            try:
                cls.nspawn.wait(timeout=90)
            except subprocess.TimeoutExpired:
                cls.nspawn.kill()
                cls.nspawn.wait()
        cls.console.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def console_text(cls):
        with open(os.path.join(cls.work, "console.log"), "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    @classmethod
    def inside(cls, args, check=True, timeout=120, **kw):
        """Runs a command in the container: its mount, PID, network and other namespaces."""
        cmd = ["nsenter", "--target", str(cls.init), "--all", "--"] + args
        return run(cmd, timeout=timeout, **kw) if check else subprocess.run(
            cmd, capture_output=True, timeout=timeout, **kw)

    def in_network(self, args):
        """Runs a host program in the container's network only (the container has no python
        client of ours, but shares loopback with the relays)."""
        return run(["nsenter", "--target", str(self.init), "--net", "--"] + args, timeout=120)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def write(self, inside, data, mode=0o644):
        os.makedirs(os.path.dirname(self.path(inside)), exist_ok=True)
        with open(self.path(inside), "wb") as f:
            f.write(data)
        os.chmod(self.path(inside), mode)

    def journal(self, unit):
        return self.inside(["journalctl", "--no-pager", "-o", "cat", "-u", unit]).stdout

    def test_two_webhooks_each_reshaped_by_its_template_file(self):
        for name, (port, target, template) in INSTANCES.items():
            self.write("/etc/jsonrelay/%s.tmpl" % name, template)
            # The settings may be private: systemd reads them, not the relay's throwaway user.
            self.write("/etc/jsonrelay/%s.env" % name, b"JSONRELAY_PORT=%d\nJSONRELAY_TARGET='http://127.0.0.1:%d/in'\n"
                       % (port, target), mode=0o600)
            self.inside(["systemctl", "start", "recorder@%d" % target, "jsonrelay@%s" % name])
        for name, (port, target, template) in INSTANCES.items():
            with self.subTest(instance=name):
                answer = self.in_network([sys.executable, "-c", CLIENT, str(port), DOCUMENT.decode()]).stdout
                self.assertEqual(answer, b"recorded", self.journal("jsonrelay@%s" % name))
                with open(self.path("/var/lib/recorder/%d" % target), "rb") as f:
                    received = f.read()
                tmpl = os.path.join(self.work, name + ".tmpl")
                with open(tmpl, "wb") as f:
                    f.write(template)
                want = run([self.path("/usr/bin/jsonrelay-render"), "-f", tmpl], input=DOCUMENT).stdout
                self.assertTrue(want.endswith(b"\n"))
                self.assertEqual(received, want)
                self.assertIn(b"listening on %d\n" % port, self.journal("jsonrelay@%s" % name))
                # The relay itself runs, as a throwaway user, not root.
                main = self.main_pid("jsonrelay@" + name)
                proc = self.inside(["cat", "/proc/%d/status" % main, "/proc/%d/comm" % main]).stdout.decode()
                self.assertTrue(proc.endswith("\njsonrelay\n"), proc)
                uids = [l.split()[1:] for l in proc.splitlines() if l.startswith("Uid:")][0]
                self.assertNotIn("0", uids)
        # Installing the package again (an upgrade) restarts the running instances.
        pids = {name: self.main_pid("jsonrelay@" + name) for name in INSTANCES}
        self.inside(["dpkg", "-i", "/root/jsonrelay.deb"])
        for name in INSTANCES:
            self.assertNotIn(self.main_pid("jsonrelay@" + name), (0, pids[name]))

    def wait_failed(self, unit, seconds=60):
        """Waits until systemd has given up on the unit (after its restarts)."""
        deadline = time.monotonic() + seconds
        while self.inside(["systemctl", "is-failed", "--quiet", unit], check=False).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "%s never reached the failed state" % unit)
            time.sleep(0.2)

    def main_pid(self, unit):
        return int(self.inside(["systemctl", "show", "-P", "MainPID", unit]).stdout)

    def test_an_instance_without_its_template_file_does_not_start(self):
        self.write("/etc/jsonrelay/lost.env", b"JSONRELAY_PORT=8083\nJSONRELAY_TARGET=http://127.0.0.1:9103/\n")
        self.inside(["systemctl", "start", "jsonrelay@lost"], check=False)
        self.wait_failed("jsonrelay@lost")
        self.assertIn(b"cat: /etc/jsonrelay/lost.tmpl: No such file or directory\n", self.journal("jsonrelay@lost"))

    def test_a_failed_start_shows_its_reason_in_the_journal(self):
        self.write("/etc/default/jsonrelay", b"JSONRELAY_PORT=8090\nJSONRELAY_TEMPLATE='{{ .a '\n")
        self.inside(["systemctl", "start", "jsonrelay"], check=False)
        # Type=exec: the start succeeds; the relay then ends with status 2 and systemd restarts it
        # until the start limit.
        self.wait_failed("jsonrelay")
        # The status says that and how it failed; the journal says why.
        status = self.inside(["systemctl", "status", "--no-pager", "jsonrelay"], check=False).stdout
        self.assertIn(b"(code=exited, status=2)", status)
        self.assertIn(b"Start request repeated too quickly", status)
        self.assertIn(b"panic: template: :1: unclosed action\n", self.journal("jsonrelay"))


if __name__ == "__main__":
    unittest.main()
