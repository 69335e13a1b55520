# The project's front door. `make run ARGS='-p 8080 -t "{{.a}}"'`, `make test`.
# Each target installs only the Debian packages it needs (scripts/install-deps SET).
# Every preset puts its programs at build/PRESET/jsonrelay and build/PRESET/jsonrelay-render.
ARGS ?=
FUZZ_SECONDS ?= 20

.PHONY: build run test test-browser tsan test-systemd bench bench-relay fuzz fleet fleet-smoke clean

build:
	scripts/install-deps build
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	build/release/jsonrelay $(ARGS)

test:
	scripts/install-deps test
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	ctest --preset debug

# The playground's page in a headless Chromium driven by Selenium.
test-browser:
	scripts/install-deps browser
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	ctest --preset browser --no-tests=error

tsan:
	scripts/install-deps test
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

# The fleet test: HAProxy in front of three relays, one killed and restarted mid-run, then the
# throughput with one to three relays. `make fleet` is the full run on the release build,
# `make fleet-smoke` the short one on the sanitizer build (as CI runs it).
fleet: build
	scripts/install-deps test
	tests/fleet/fleet.py

fleet-smoke:
	scripts/install-deps test
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	ctest --preset fleet --no-tests=error

# The systemd units for real: the package from `make package` installed in a Debian 12 root
# booted with systemd-nspawn (as root; the root is cached under build/nspawn/).
test-systemd: package
	scripts/install-deps test nspawn
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	ctest --preset systemd --no-tests=error

bench:
	scripts/install-deps bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	bench/run-micro build/bench

bench-relay: build
	scripts/install-deps bench
	bench/relay/run

fuzz:
	scripts/install-deps fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	fuzz/run build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build

# Installs the release build under PREFIX (DESTDIR is honoured); `make package` builds the
# Debian package build/release/jsonrelay_VERSION_ARCH.deb (dpkg-shlibdeps from dpkg-dev,
# with file, computes its dependencies).
PREFIX ?= /usr/local
.PHONY: install package
install: build
	cmake --install build/release --prefix $(PREFIX)

package: build
	scripts/install-deps package
	cd build/release && cpack -G DEB

# Habits the build keeps: the layout clang-format gives (`scripts/check-format --fix` mends
# it), the build with every warning an error (preset ci: release flags, tests built too), and
# clang-tidy over src/ on that build's compile commands.
.PHONY: check-format werror tidy
check-format:
	scripts/install-deps lint
	scripts/check-format

werror:
	scripts/install-deps test
	cmake --preset ci >/dev/null
	cmake --build --preset ci

tidy: werror
	scripts/install-deps lint
	scripts/check-tidy build/ci
