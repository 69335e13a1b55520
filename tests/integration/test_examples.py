"""The shipped fleet examples (packaging/examples/): the Kubernetes manifests pass Debian's
yamllint and fit together, HAProxy and nginx accept their configurations, and nginx with the
shipped configuration in front of real relays passes a request to a second relay only when the
first could not be reached, never once it was sent. (The HAProxy configuration's behaviour when
a relay dies is the fleet test's: tests/fleet/fleet.py.)"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import RENDER, RecordingTarget, Relay, free_port, listen_on_free_port
import programs  # noqa: E402 (on the path harness sets)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../fleet"))
import examples  # noqa: E402


def run(args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def manifests():
    """{kind: document} over the Kubernetes manifests (one document of each kind)."""
    import yaml
    docs = {}
    for name in sorted(os.listdir(examples.KUBERNETES)):
        with open(os.path.join(examples.KUBERNETES, name)) as f:
            for doc in yaml.safe_load_all(f):
                assert doc["kind"] not in docs, doc["kind"]
                docs[doc["kind"]] = doc
    return docs


def selects(selector, labels):
    return bool(selector) and all(labels.get(k) == v for k, v in selector.items())


@programs.needs(shutil.which("yamllint"), "needs yamllint")
class KubernetesTest(unittest.TestCase):
    def test_yamllint_strict(self):
        p = run(["yamllint", "--strict", "-f", "parsable", examples.KUBERNETES])
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))

    def test_manifests_fit_together(self):
        docs = manifests()
        self.assertEqual(set(docs), {"ConfigMap", "Deployment", "Service", "PodDisruptionBudget",
                                     "NetworkPolicy"})
        deploy = docs["Deployment"]["spec"]
        pod = deploy["template"]
        labels = pod["metadata"]["labels"]
        [container] = pod["spec"]["containers"]
        self.assertEqual(deploy["replicas"], 3)
        self.assertEqual(deploy["strategy"]["rollingUpdate"]["maxUnavailable"], 0)
        # Every selector picks the relays' pods.
        self.assertTrue(selects(deploy["selector"]["matchLabels"], labels))
        self.assertTrue(selects(docs["Service"]["spec"]["selector"], labels))
        self.assertTrue(selects(docs["PodDisruptionBudget"]["spec"]["selector"]["matchLabels"], labels))
        self.assertTrue(selects(docs["NetworkPolicy"]["spec"]["podSelector"]["matchLabels"], labels))
        # A drain can always evict one relay.
        self.assertLess(docs["PodDisruptionBudget"]["spec"]["minAvailable"], deploy["replicas"])
        # The relay listens where the probes, the Service and the policy point.
        args = container["args"]
        port = int(args[args.index("-p") + 1])
        ports = {p["name"]: p["containerPort"] for p in container["ports"]}
        self.assertEqual(list(ports.values()), [port])
        self.assertIn(docs["Service"]["spec"]["ports"][0]["targetPort"], ports)
        [rule] = docs["NetworkPolicy"]["spec"]["ingress"]
        self.assertEqual([p["port"] for p in rule["ports"]], [port])
        # TCP probes only: the relay answers a GET probe (no JSON body) 400.
        for probe in ("readinessProbe", "livenessProbe"):
            self.assertEqual(list(container[probe]), ["tcpSocket", "periodSeconds", "failureThreshold"])
            self.assertIn(container[probe]["tcpSocket"]["port"], ports)
        # The pause outlasts a request's 60 seconds and ends before the kubelet's kill.
        command = container["lifecycle"]["preStop"]["exec"]["command"]
        self.assertEqual(command[0], "sleep")
        self.assertGreater(int(command[1]), 60)
        self.assertLess(int(command[1]), pod["spec"]["terminationGracePeriodSeconds"])
        # The arguments name variables the container has, from keys the ConfigMap has.
        env = {e["name"]: e["valueFrom"]["configMapKeyRef"] for e in container["env"]}
        for arg in args:
            if arg.startswith("$("):
                self.assertIn(arg[2:-1], env)
        for ref in env.values():
            self.assertEqual(ref["name"], docs["ConfigMap"]["metadata"]["name"])
            self.assertIn(ref["key"], docs["ConfigMap"]["data"])

    def test_configmap_template_parses(self):
        template = manifests()["ConfigMap"]["data"]["template"]
        p = subprocess.run([RENDER, "--json", "-t", template],
                           input=b'{"alert":{"name":"HighCPU","state":"firing"}}', capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout), (0, b'{"text":"HighCPU is firing"}'))


@programs.needs(shutil.which("haproxy"), "needs haproxy")
class HaproxyConfigTest(unittest.TestCase):
    def test_accepted_as_shipped_and_as_run_here(self):
        with tempfile.TemporaryDirectory() as tmp:
            local = os.path.join(tmp, "haproxy.cfg")
            with open(local, "w") as f:
                f.write(examples.haproxy_config(free_port(), [free_port() for _ in range(3)],
                                                os.path.join(tmp, "admin.sock")))
            for cfg in (examples.HAPROXY_CFG, local):
                with self.subTest(cfg=cfg):
                    p = run(["haproxy", "-c", "-f", cfg])
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertNotIn("WARNING", p.stdout + p.stderr)
                    self.assertNotIn("ALERT", p.stdout + p.stderr)


@programs.needs(shutil.which("nginx"), "needs nginx")
class NginxTest(unittest.TestCase):
    """nginx with the shipped configuration in front of three relays and a recording target."""

    def setUp(self):
        self.gate = threading.Event()   # set while the target holds a "hold" request
        self.release = threading.Event()

        def reply(req):
            if req["body"].startswith(b"hold"):
                self.gate.set()
                self.release.wait(30)
            return b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone"

        self.target = RecordingTarget(reply)
        self.addCleanup(self.target.close)
        self.addCleanup(self.release.set)
        self.relays = []
        for _ in range(3):
            self.relays.append(Relay(template="{{.id}}", target=self.target.url))
            self.addCleanup(self.relays[-1].close)
        self.prefix = tempfile.mkdtemp(prefix="jr-nginx-fleet-")
        self.addCleanup(shutil.rmtree, self.prefix, True)

        def start(port):
            conf = examples.nginx_config(self.prefix, port, [r.port for r in self.relays])
            p = run(["nginx", "-t", "-p", self.prefix, "-c", conf])
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertNotIn("[warn]", p.stderr)
            return subprocess.Popen(["nginx", "-p", self.prefix, "-c", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port, self.nginx = listen_on_free_port(start, "nginx")
        self.addCleanup(self.stop_nginx)

    def stop_nginx(self):
        self.nginx.terminate()
        self.nginx.wait(timeout=10)

    def send(self, method, rid):
        body = b'{"id":"%s"}' % rid.encode()
        p = run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", method, "-H",
                 "Content-Type: application/json", "--data-binary", body,
                 "http://127.0.0.1:%d/hook" % self.port])
        return int(p.stdout or 0)

    def arrivals(self, rid):
        return sum(1 for r in self.target.requests if r.get("body") == rid.encode())

    def test_dead_relay_is_passed_over_for_post_and_never_resent(self):
        self.relays[1].close()  # refuses connections from now on
        # GET (and the other methods nginx would resend) are sent once: a request that met the
        # dead relay fails with 502 and never reached the target.
        for i in range(6):
            rid = "get-%d" % i
            code = self.send("GET", rid)
            self.assertIn((code, self.arrivals(rid)), [(200, 1), (502, 0)], rid)
        # POST goes to the next relay when the connection is refused: every one succeeds, once.
        for i in range(12):
            rid = "post-%d" % i
            self.assertEqual((self.send("POST", rid), self.arrivals(rid)), (200, 1), rid)

    def relay_that_logged(self, line, timeout=60):
        """The one relay whose log has line (its log reaches us a little after the target got
        the request)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [r for r in self.relays if line in r.log()]
            if found:
                self.assertEqual(len(found), 1)
                return found[0]
            time.sleep(0.01)
        self.fail("no relay logged %r" % line)

    def hold_and_kill(self, method):
        """Sends one request that the target holds, kills the relay holding it; returns the
        caller's status and how often the request reached the target."""
        result = []
        caller = threading.Thread(target=lambda: result.append(self.send(method, "hold-1")))
        caller.start()
        self.assertTrue(self.gate.wait(60))
        holder = self.relay_that_logged(b'{"id":"hold-1"} => ')
        holder.close()  # SIGKILL while the relay waits for the target's answer
        caller.join(120)
        self.release.set()
        self.target.wait_idle()
        return result, self.arrivals("hold-1")

    def test_post_in_flight_on_a_dying_relay_is_answered_502_not_resent(self):
        self.assertEqual(self.hold_and_kill("POST"), ([502], 1))

    def test_get_in_flight_on_a_dying_relay_is_answered_502_not_resent(self):
        self.assertEqual(self.hold_and_kill("GET"), ([502], 1))

if __name__ == "__main__":
    unittest.main()
