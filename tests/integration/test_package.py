"""The Debian package and the install rules: the package built from the build under test holds
the binaries, man pages, guide, systemd unit and settings file where Debian expects them, its
unit passes systemd-analyze verify, and a plain install lays out the same files under its
prefix."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

BUILD = harness.BUILD_DIR


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, timeout=600, **kw)
    if p.returncode != 0:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(args), p.returncode,
                                                    p.stdout.decode(), p.stderr.decode()))
    return p


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


@unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg-deb"), "needs cpack and dpkg-deb")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="jr-package-")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
             "-B", cls.tmp])
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        self.assertEqual(os.path.basename(self.deb),
                         "jsonrelay_%s_%s.deb" % (project_version(), arch))
        self.assertEqual(self.field("Package"), "jsonrelay")
        self.assertEqual(self.field("Version"), project_version())
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(self.field("Section"), "net")
        depends = self.field("Depends")
        for lib in ("libc6", "libstdc++6", "libssl3", "libnghttp2-14", "libutf8proc2"):
            self.assertRegex(depends, r"(^|, )%s( |,|$)" % re.escape(lib))
        self.assertIn("ca-certificates", self.field("Recommends"))
        info = run(["dpkg-deb", "--info", self.deb]).stdout.decode()
        for script in ("postinst", "prerm", "postrm"):
            self.assertRegex(info, r"\d+ bytes, +\d+ lines +\* +%s +#!/bin/sh" % script)
        conffiles = run(["dpkg-deb", "--ctrl-tarfile", self.deb])
        listing = subprocess.run(["tar", "-xO", "./conffiles"], input=conffiles.stdout,
                                 capture_output=True, check=True).stdout
        self.assertEqual(listing, b"/etc/default/jsonrelay\n")

    def test_contents(self):
        out = run(["dpkg-deb", "--contents", self.deb]).stdout.decode()
        files = {}
        for line in out.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            if not mode.startswith("d"):
                files[path] = (mode, owner)
        exe, doc = ("-rwxr-xr-x", "root/root"), ("-rw-r--r--", "root/root")
        self.assertEqual(files, {
            "./usr/bin/jsonrelay": exe,
            "./usr/bin/jsonrelay-render": exe,
            "./usr/lib/systemd/system/jsonrelay.service": doc,
            "./etc/default/jsonrelay": doc,
            "./usr/share/man/man1/jsonrelay.1.gz": doc,
            "./usr/share/man/man1/jsonrelay-render.1.gz": doc,
            "./usr/share/doc/jsonrelay/README.md": doc,
            "./usr/share/doc/jsonrelay/templates.md": doc,
            "./usr/share/doc/jsonrelay/operations.md": doc,
            "./usr/share/doc/jsonrelay/examples/haproxy/haproxy.cfg": doc,
            "./usr/share/doc/jsonrelay/examples/nginx/jsonrelay.conf": doc,
            "./usr/share/doc/jsonrelay/examples/kubernetes/configmap.yaml": doc,
            "./usr/share/doc/jsonrelay/examples/kubernetes/deployment.yaml": doc,
            "./usr/share/doc/jsonrelay/examples/kubernetes/service.yaml": doc,
            "./usr/share/doc/jsonrelay/examples/kubernetes/poddisruptionbudget.yaml": doc,
            "./usr/share/doc/jsonrelay/examples/kubernetes/networkpolicy.yaml": doc,
        })

    def test_packaged_tool_renders(self):
        p = subprocess.run([os.path.join(self.root, "usr/bin/jsonrelay-render"), "-t", "{{.a}}"],
                           input=b'{"a":"ok"}', capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"ok", b""))

    def test_unit_and_settings(self):
        with open(os.path.join(self.root, "usr/lib/systemd/system/jsonrelay.service")) as f:
            unit = f.read()
        self.assertIn("\nExecStart=/usr/bin/jsonrelay -p ${JSONRELAY_PORT} -t ${JSONRELAY_TEMPLATE}"
                      " -y ${JSONRELAY_TARGET}\n", unit)
        self.assertIn("\nEnvironmentFile=-/etc/default/jsonrelay\n", unit)
        for directive in ("DynamicUser=yes", "NoNewPrivileges=yes", "CapabilityBoundingSet=",
                          "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
                          "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
                          "WantedBy=multi-user.target"):
            self.assertIn("\n%s\n" % directive, unit)
        # The settings file is read by systemd and is also valid shell; the template in it is
        # taken verbatim.
        settings = os.path.join(self.root, "etc/default/jsonrelay")
        p = run(["sh", "-c", '. "$1" && printf "%s|%s|%s" "$JSONRELAY_PORT" "$JSONRELAY_TEMPLATE" '
                 '"$JSONRELAY_TARGET"', "sh", settings])
        self.assertEqual(p.stdout, b"28080|{{ . }}|http://localhost:41912")

    @unittest.skipUnless(shutil.which("systemd-analyze"), "needs systemd-analyze")
    def test_unit_passes_systemd_analyze_verify(self):
        # The unit's dependencies (multi-user.target, network-online.target) come from the host.
        units = os.path.join(self.root, "usr/lib/systemd/system")
        for host_dir in ("/lib/systemd/system", "/usr/lib/systemd/system"):
            if os.path.isdir(host_dir):
                for name in os.listdir(host_dir):
                    src = os.path.join(host_dir, name)
                    if os.path.isfile(src) and not os.path.exists(os.path.join(units, name)):
                        shutil.copy(src, units)
        p = subprocess.run(["systemd-analyze", "verify", "--man=no", "--root=" + self.root,
                            os.path.join(units, "jsonrelay.service")],
                           capture_output=True, timeout=120)
        complaints = [l for l in p.stderr.decode().splitlines() if "jsonrelay" in l]
        self.assertEqual((p.returncode, complaints), (0, []))

    def test_man_pages(self):
        for page in ("jsonrelay", "jsonrelay-render"):
            with self.subTest(page=page):
                path = os.path.join(self.root, "usr/share/man/man1/%s.1.gz" % page)
                with gzip.open(path) as f:
                    source = f.read()
                th = source.split(b"\n", 1)[0].decode()
                self.assertRegex(th, r'^\.TH %s 1 "[0-9-]+" "jsonrelay %s" "User Commands"$'
                                 % (re.escape(page.upper().replace("-", "\\-")),
                                    re.escape(project_version())))
                self.assertIn(b"\n.SH NAME\n%s \\- " % page.replace("-", "\\-").encode(), source)
                if shutil.which("groff"):
                    p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source,
                                       capture_output=True, timeout=60)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))


class InstallTest(unittest.TestCase):
    def test_install_under_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            run(["cmake", "--install", BUILD, "--prefix", prefix])
            for path in ("bin/jsonrelay", "bin/jsonrelay-render", "etc/default/jsonrelay",
                         "share/man/man1/jsonrelay.1.gz", "share/man/man1/jsonrelay-render.1.gz",
                         "share/doc/jsonrelay/templates.md",
                         "share/doc/jsonrelay/examples/haproxy/haproxy.cfg"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            # The unit starts the binary and reads the settings of this install.
            with open(os.path.join(prefix, "lib/systemd/system/jsonrelay.service")) as f:
                unit = f.read()
            self.assertIn("\nExecStart=%s/bin/jsonrelay -p " % prefix, unit)
            self.assertIn("\nEnvironmentFile=-%s/etc/default/jsonrelay\n" % prefix, unit)


if __name__ == "__main__":
    unittest.main()
