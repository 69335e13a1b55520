"""Where the built programs are, for every script that runs them.

Each build folder holds both programs at its top: build/<preset>/jsonrelay and
build/<preset>/jsonrelay-render. JR_BUILD_DIR names the build folder under test (CTest sets it,
with JSONRELAY_BIN and JSONRELAY_RENDER_BIN, which name one program each and win over the
folder)."""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# How each preset's build folder gets its programs.
HOW_TO_BUILD = {
    "release": "make build",
    "debug": "make test (or: cmake --preset debug && cmake --build --preset debug)",
    "tsan": "make tsan",
    "bench": "make bench",
}


def build_dir(preset):
    return os.environ.get("JR_BUILD_DIR") or os.path.join(ROOT, "build", preset)


def relay(preset):
    return os.environ.get("JSONRELAY_BIN") or os.path.join(build_dir(preset), "jsonrelay")


def render(preset):
    return os.environ.get("JSONRELAY_RENDER_BIN") or os.path.join(build_dir(preset), "jsonrelay-render")


def require(path, preset):
    """Ends the script with one line saying what is missing and what builds it."""
    if not os.access(path, os.X_OK):
        sys.exit("no program at %s: build it first with %s" % (path, HOW_TO_BUILD.get(preset, "make build")))
    return path


def needs(available, reason):
    """A test decorator for a peer program the machine may lack: without it the test (or test
    class) is skipped with reason, but in CI (CI set), where every peer is installed, it fails."""
    if available:
        return lambda test: test
    if not os.environ.get("CI"):
        import unittest
        return unittest.skip(reason)

    def fail(self, *args, **kwargs):
        raise AssertionError("CI lacks what this test needs: " + reason)

    def failing(test):
        if isinstance(test, type):
            test.setUpClass = classmethod(fail)
            return test
        return fail
    return failing
