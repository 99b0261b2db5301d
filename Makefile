# Thin front to CMake. Only `make run`, `make test` and `make bench` install what is missing
# first (scripts/install-deps.sh); every other target builds with what the machine has.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# `make package MAINTAINER="Name <address>"` names the package's maintainer (kept in the build's
# cache). It reaches cmake through the environment, so no character in it is taken by the shell.
export MAINTAINER

SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run check test sanitize-test tsan-test fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLINETALLY_WERROR=ON $${MAINTAINER:+"-DLINETALLY_MAINTAINER=$$MAINTAINER"} $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: deps
	@$(MAKE) --no-print-directory build
	@bash scripts/run-example.sh $(BUILD)/linetally

# The Release suite alone: quick feedback while working.
check: build
	@bash tests/run-with-xvfb.sh ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The whole gate (.ci/run): the Release suite, then the sanitizer passes.
test: deps
	@$(MAKE) --no-print-directory check
	@$(MAKE) --no-print-directory sanitize-test
	@$(MAKE) --no-print-directory tsan-test

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer (leak
# checks on); any sanitizer report fails it, also one from a child process.
sanitize-test:
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINETALLY_WERROR=ON -DLINETALLY_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@bash tests/reliability/sanitized-suite.sh $(SAN_BUILD) $(JOBS)

# The engine's tests (the parallel count, the count past its budget and the decoding threads
# among them) and the counting fuzz target's corpus, built with ThreadSanitizer; any report
# fails it.
tsan-test:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINETALLY_WERROR=ON -DLINETALLY_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target count_engine_test count_fault_engine_test count_spill_test inputs_decode_test inputs_count_test fuzz_count
	@bash tests/reliability/thread-sanitized-suite.sh $(TSAN_BUILD)

# Every fuzz target as a libFuzzer binary (clang++), FUZZ_SECONDS each; installs clang if missing.
fuzz:
	@JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	@bash scripts/install-deps.sh bench
	@$(MAKE) --no-print-directory build
	@bash bench/run-all.sh $(BUILD)

# Every build tree the targets above make.
clean:
	@rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# ---- installation, package, screenshot ------------------------------------------------------
PREFIX ?= /usr/local

.PHONY: install uninstall package dist screenshot

# The binary, man page, copyright, changelog, desktop entry, AppStream record, icon and the bash,
# zsh and fish completions under $(PREFIX) (DESTDIR is honoured);
# `make uninstall` removes the files that the last install recorded in $(BUILD)/installed-files.txt.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@cmake -DLINETALLY_MANIFEST=$(BUILD)/installed-files.txt -P cmake/Packaging.cmake

# A Debian package of the build, written into $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB

# The source tarball $(BUILD)/linetally-<version>.tar.gz of the commit checked out; the same
# commit always gives the same bytes.
dist: configure
	@cmake --build $(BUILD) --target dist

# Regenerates docs/screenshot.png: the window captures itself under a private X server.
screenshot: build
	@bash tests/run-with-xvfb.sh cmake --build $(BUILD) --target screenshot
