"""The Debian package and the install rules: the package built from the build under test holds
the binaries, man pages, guide and examples, copyright, systemd units and settings file where
Debian expects them, its units pass systemd-analyze verify, the template unit hands its template
file to the relay byte for byte, and a plain install lays out the same files under its prefix
with the settings under /etc."""

import gzip
import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness
import programs  # noqa: E402 (on the path harness sets)

BUILD = harness.BUILD_DIR
# The installed examples folder holds the cookbook's examples and the fleet's.
EXAMPLES = [os.path.join(harness.SOURCE_DIR, d) for d in ("docs/examples", "packaging/examples")]
UNITS = ("jsonrelay.service", "jsonrelay@.service")


def example_files():
    """The example files, relative to their examples folder."""
    out = []
    for examples in EXAMPLES:
        for top, _dirs, files in os.walk(examples):
            out += [os.path.relpath(os.path.join(top, f), examples) for f in files]
    return sorted(out)


def directives(unit, key):
    return [l.split("=", 1)[1] for l in unit.splitlines() if l.startswith(key + "=")]


def sandbox(unit):
    """The unit's [Service] lines from DynamicUser= on."""
    lines = unit.split("\n[Service]\n", 1)[1].split("\n[Install]\n", 1)[0].splitlines()
    return [l for l in lines[next(i for i, l in enumerate(lines) if l.startswith("DynamicUser=")):] if l]


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, timeout=600, **kw)
    if p.returncode != 0:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(args), p.returncode,
                                                    p.stdout.decode(), p.stderr.decode()))
    return p


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


@programs.needs(shutil.which("cpack") and shutil.which("dpkg-deb"), "needs cpack and dpkg-deb")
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
        want = {
            "./usr/bin/jsonrelay": exe,
            "./usr/bin/jsonrelay-render": exe,
            "./usr/lib/systemd/system/jsonrelay.service": doc,
            "./usr/lib/systemd/system/jsonrelay@.service": doc,
            "./etc/default/jsonrelay": doc,
            "./usr/share/man/man1/jsonrelay.1.gz": doc,
            "./usr/share/man/man1/jsonrelay-render.1.gz": doc,
            "./usr/share/doc/jsonrelay/README.md": doc,
            "./usr/share/doc/jsonrelay/templates.md": doc,
            "./usr/share/doc/jsonrelay/operations.md": doc,
            "./usr/share/doc/jsonrelay/copyright": doc,
        }
        self.assertTrue(example_files())
        for f in example_files():
            want["./usr/share/doc/jsonrelay/examples/" + f] = doc
        self.assertEqual(files, want)

    def test_copyright_is_machine_readable_and_names_both_licences(self):
        with open(os.path.join(self.root, "usr/share/doc/jsonrelay/copyright")) as f:
            text = f.read()
        paragraphs = [dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", p, re.M)) for p in text.split("\n\n")]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = {p["Files"]: p["License"] for p in paragraphs if "Files" in p}
        self.assertEqual(files, {"*": "Apache-2.0", "tests/data/json-conformance/*": "Expat"})
        stand_alone = {p["License"] for p in paragraphs if "Files" not in p and "License" in p}
        self.assertEqual(stand_alone, {"Apache-2.0", "Expat"})
        with open(os.path.join(harness.SOURCE_DIR, "tests/data/json-conformance/LICENSE")) as f:
            mit = f.read().split("\n\n", 2)[2]  # the terms, after the title and copyright line
        expat = text.split("\nLicense: Expat\n", 2)[2]
        self.assertEqual(re.sub(r"^ \.?", "", expat, flags=re.M), mit)

    def test_packaged_examples_render_as_the_cookbook_shows(self):
        examples = os.path.join(self.root, "usr/share/doc/jsonrelay/examples")
        render = os.path.join(self.root, "usr/bin/jsonrelay-render")
        name = "alert-to-chat"
        p = subprocess.run([render, "-f", "%s/template.tmpl" % name, "%s/input.json" % name],
                           cwd=examples, capture_output=True, timeout=60)
        with open(os.path.join(examples, name, "expected.txt"), "rb") as f:
            self.assertEqual((p.returncode, p.stdout), (0, f.read()))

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
        # The template unit runs under the same sandbox and reads its instance's files.
        with open(os.path.join(self.root, "usr/lib/systemd/system/jsonrelay@.service")) as f:
            instance = f.read()
        self.assertEqual(sandbox(instance), sandbox(unit))
        self.assertEqual(directives(instance, "EnvironmentFile"), ["/etc/jsonrelay/%i.env"])
        self.assertIn("/usr/bin/jsonrelay -p", directives(instance, "ExecStart")[0])
        # The settings file is read by systemd and is also valid shell; the template in it is
        # taken verbatim.
        settings = os.path.join(self.root, "etc/default/jsonrelay")
        p = run(["sh", "-c", '. "$1" && printf "%s|%s|%s" "$JSONRELAY_PORT" "$JSONRELAY_TEMPLATE" '
                 '"$JSONRELAY_TARGET"', "sh", settings])
        self.assertEqual(p.stdout, b"28080|{{ . }}|http://localhost:41912")

    @programs.needs(shutil.which("systemd-analyze"), "needs systemd-analyze")
    def test_unit_passes_systemd_analyze_verify(self):
        # The units' dependencies (multi-user.target, network-online.target) come from the host,
        # and so does the shell the template unit starts.
        units = os.path.join(self.root, "usr/lib/systemd/system")
        os.makedirs(os.path.join(self.root, "bin"), exist_ok=True)
        if not os.path.exists(os.path.join(self.root, "bin/sh")):
            shutil.copy(os.path.realpath("/bin/sh"), os.path.join(self.root, "bin/sh"))
        for host_dir in ("/lib/systemd/system", "/usr/lib/systemd/system"):
            if os.path.isdir(host_dir):
                for name in os.listdir(host_dir):
                    src = os.path.join(host_dir, name)
                    if os.path.isfile(src) and not os.path.exists(os.path.join(units, name)):
                        shutil.copy(src, units)
        p = subprocess.run(["systemd-analyze", "verify", "--man=no", "--root=" + self.root,
                            os.path.join(units, "jsonrelay.service"),
                            os.path.join(units, "jsonrelay@webhook.service")],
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


class TemplateUnitTest(unittest.TestCase):
    """The shell line of jsonrelay@.service, with systemd's substitutions made as systemd makes
    them, run against a stand-in relay that writes out its arguments: the template file must
    arrive as the -t argument byte for byte, whatever it holds."""

    def setUp(self):
        with open(os.path.join(harness.SOURCE_DIR, "packaging/jsonrelay@.service")) as f:
            self.exec_start = directives(f.read(), "ExecStart")[0]
        self.tmp = tempfile.mkdtemp(prefix="jr-instance-")
        self.stub = os.path.join(self.tmp, "jsonrelay")
        with open(self.stub, "w") as f:
            f.write("#!/usr/bin/env python3\nimport os, sys\n"
                    "open(os.environ['ARGV_OUT'], 'wb').write(b'\\0'.join(map(os.fsencode, sys.argv[1:])))\n")
        os.chmod(self.stub, stat.S_IRWXU)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, name, template):
        """Runs the instance's command line; returns (exit status, stderr, the stub's argv)."""
        if template is not None:
            with open(os.path.join(self.tmp, name + ".tmpl"), "wb") as f:
                f.write(template)
        line = self.exec_start.replace("%i", name).replace("%%", "%").replace("$$", "$")
        line = line.replace("/etc/jsonrelay/", self.tmp + "/").replace("@JR_BINDIR@/jsonrelay", self.stub)
        out = os.path.join(self.tmp, "argv")
        env = dict(os.environ, JSONRELAY_PORT="8081", JSONRELAY_TARGET="http://127.0.0.1:9/x", ARGV_OUT=out)
        p = subprocess.run(shlex.split(line), env=env, capture_output=True, timeout=60)
        argv = open(out, "rb").read().split(b"\0") if os.path.exists(out) else None
        return p.returncode, p.stderr, argv

    def test_the_template_file_is_the_argument(self):
        cases = [
            b'{"text":"{{.alert.name}}"}\n',
            b"two line feeds at the end\n\n",
            b"no line feed at the end",
            b"",
            b"\n",
            b"  spaces and a tab\t",
            b"$HOME ${HOME} $(id) `id` \\ \\n ' \" %i %% * ? ~ -p .\n.",
            b"ends with the marker .",
            "ümlaut and € \u2028\n".encode(),
            b"\xff\xfe bytes that are not UTF-8\n",
        ]
        for template in cases:
            with self.subTest(template=template):
                status, err, argv = self.start("hook", template)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(argv, [b"-p", b"8081", b"-t", template, b"-y", b"http://127.0.0.1:9/x"])

    def test_a_missing_template_file_stops_the_start_with_the_reason(self):
        status, err, argv = self.start("missing", None)
        self.assertEqual((status, argv), (1, None))
        self.assertIn(b"/missing.tmpl: No such file or directory", err)


class InstallTest(unittest.TestCase):
    def test_install_under_a_prefix_keeps_the_settings_under_etc(self):
        with tempfile.TemporaryDirectory() as dest:
            prefix = "/opt/jr"
            env = dict(os.environ, DESTDIR=dest)
            run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
            for path in ("opt/jr/bin/jsonrelay", "opt/jr/bin/jsonrelay-render", "etc/default/jsonrelay",
                         "opt/jr/share/man/man1/jsonrelay.1.gz",
                         "opt/jr/share/man/man1/jsonrelay-render.1.gz",
                         "opt/jr/share/doc/jsonrelay/templates.md",
                         "opt/jr/share/doc/jsonrelay/copyright",
                         "opt/jr/share/doc/jsonrelay/examples/alert-to-chat/template.tmpl",
                         "opt/jr/share/doc/jsonrelay/examples/haproxy/haproxy.cfg"):
                self.assertTrue(os.path.isfile(os.path.join(dest, path)), path)
            # The units start the binary of this install and read the settings where the man
            # page and the guide say they are, whatever the prefix.
            units = os.path.join(dest, "opt/jr/lib/systemd/system")
            with open(os.path.join(units, "jsonrelay.service")) as f:
                unit = f.read()
            self.assertIn("\nExecStart=%s/bin/jsonrelay -p " % prefix, unit)
            self.assertIn("\nEnvironmentFile=-/etc/default/jsonrelay\n", unit)
            with open(os.path.join(units, "jsonrelay@.service")) as f:
                instance = f.read()
            self.assertIn(" exec %s/bin/jsonrelay -p " % prefix, instance)
            self.assertEqual(directives(instance, "EnvironmentFile"), ["/etc/jsonrelay/%i.env"])
            # Installing again keeps the administrator's settings.
            settings = os.path.join(dest, "etc/default/jsonrelay")
            with open(settings, "w") as f:
                f.write("JSONRELAY_PORT=9999\n")
            run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
            with open(settings) as f:
                self.assertEqual(f.read(), "JSONRELAY_PORT=9999\n")


if __name__ == "__main__":
    unittest.main()
