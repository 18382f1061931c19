# SPDX-License-Identifier: GPL-3.0-or-later
# Every target installs what is missing first, so a fresh Debian machine needs nothing else.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_RELEASE ?= build-release
BUILD_PACKAGE ?= build-package
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 20

.PHONY: all deps configure build check-headers run test test-sanitize test-uart test-orca fuzz bench demo screenshot install package clean format format-check

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The window alone: the program is built, not the tests, benchmarks and rig programs.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target comterm
	./$(BUILD)/ui/comterm

# Every source compiled against the newest C library headers Debian offers, so that a source
# leaning on what a header happens to pull in today fails before a point release drops it.
check-headers: build
	bash scripts/check-libc-headers.sh $(BUILD) $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

test-sanitize: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DCOMTERM_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# The port component and the window on real kernel serial drivers (a 16550, a USB adapter,
# a USB CDC-ACM board and emulated CH340, CP2102 and PL2303 chips, and what the system does to
# an adapter behind the program's back) inside a QEMU guest; TEST_ARGS=... picks cases (see the
# README).
test-uart: build
	@bash scripts/install-deps.sh --uart
	bash scripts/uart-rig/run.sh $(BUILD) -- $(TEST_ARGS)

# What a blind operator hears: the window under Orca with a private X server, window manager,
# buses and speech-dispatcher, driven by keyboard (see the README): the walk with speech captured
# to a file, then its timing steps with espeak-ng playing in real time into a private
# PulseAudio's null sink. Both transcripts are left in the build folder.
test-orca: build
	@bash scripts/install-deps.sh --orca
	bash tests/orca/run.sh $(BUILD) $(BUILD)/orca-transcript.txt
	bash tests/orca/run.sh $(BUILD) $(BUILD)/orca-realtime-transcript.txt --realtime

# The libFuzzer targets (fuzz/), built with clang, FUZZ_SECONDS each from their seed corpus.
fuzz: deps
	@bash scripts/install-deps.sh --fuzz
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMTERM_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	bash scripts/run-fuzz.sh $(CURDIR)/$(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: deps
	@bash scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_RELEASE) -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD_RELEASE)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target comterm virtualdevice_tool
	bash scripts/demo.sh $(BUILD)

screenshot: build
	@bash scripts/install-deps.sh --screenshot
	bash scripts/screenshot.sh $(BUILD)

install: build
	cmake --install $(BUILD) --strip --prefix $(or $(PREFIX),/usr/local)

# The Debian package, built apart from the test build (no tests, no benchmarks) and checked
# with lintian, which fails the target on an error and lists its warnings.
package: deps
	@bash scripts/install-deps.sh --package
	cmake -S . -B $(BUILD_PACKAGE) -DCMAKE_BUILD_TYPE=Release -DCOMTERM_TESTS=OFF -DCOMTERM_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
	cmake --build $(BUILD_PACKAGE) -j $(JOBS)
	rm -f $(BUILD_PACKAGE)/comterm_*.deb
	cd $(BUILD_PACKAGE) && cpack -G DEB
	lintian --fail-on error --info $(BUILD_PACKAGE)/comterm_*.deb
	@ls $(BUILD_PACKAGE)/comterm_*.deb

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming each place, where a source is not as the .clang-format at the root lays it out,
# or where an include does not name its header from the top of the tree.
format-check:
	@bash scripts/install-deps.sh --format
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror
	bash scripts/check-includes.sh

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_RELEASE) $(BUILD_PACKAGE) $(BUILD_FUZZ)
