# The two commands of the README: `make run` builds and starts Spotlumen, `make test` builds and
# runs every test. Both first install what is missing (tools/setup.sh). Warnings are errors in
# every build made here. Beside them: `make install` (PREFIX, DESTDIR), `make package` (the
# Debian package, from a Release build), `make release` (the whole Release build) and
# `make test-sanitize` (every test again on an address + undefined-behaviour sanitizer build).
BUILD ?= build
RELEASE ?= build-release
SANITIZE ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

CONFIGURE = cmake -S . -G Ninja -DSPOTLUMEN_WERROR=ON

# The sanitizers' settings for every test and the program under test: stop at the first
# undefined behaviour, and leave out the one leak that is not ours (tests/lsan.supp).
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

.PHONY: run test build configure setup bench soak format clean install package release release-configure test-sanitize screenshots install-build

# SETUP=no leaves the set-up out, for a machine where what it installs came another way.
SETUP ?= yes
setup:
ifneq ($(SETUP),no)
	@tools/setup.sh
endif

configure: setup
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what running needs: the program and the screenshot tool of the virtual desktop.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target spotlumen spotlumen-screenshot
	@tools/run.sh $(BUILD)

# The tour's pictures, written anew into data/screenshots (the suite's "tour" test checks them).
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target spotlumen spotlumen-screenshot
	@tools/run.sh --write-screenshots $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@BENCH_PARTS='$(PARTS)' tools/bench.sh $(BUILD)

# The soak (tools/soak.sh): MINUTES of a presenter's use on a test desktop, checked at every step.
MINUTES ?= 10
soak: build
	@BUILD_DIR=$(BUILD) JOBS=$(JOBS) tools/soak.sh $(MINUTES)

# Into a system folder it needs root: `sudo make install`. Then the build is made as the user who
# called sudo, and only the copying runs as root, so that the build folder stays that user's.
install:
	@if [ "$$(id -u)" = 0 ] && [ -n "$${SUDO_USER:-}" ] && [ "$$SUDO_USER" != root ]; then \
	  $(MAKE) --no-print-directory setup && \
	  runuser -u "$$SUDO_USER" -- $(MAKE) --no-print-directory install-build SETUP=no \
	    BUILD="$(BUILD)" PREFIX="$(PREFIX)" JOBS="$(JOBS)"; \
	else $(MAKE) --no-print-directory install-build; fi
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)
	@chown --reference=$(BUILD) $(BUILD)/install_manifest.txt

install-build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target spotlumen spotlumen-data

# Built as a Debian package build would be: with dpkg-buildflags' flags, hardening included.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
release-configure: setup
	@$(CONFIGURE) -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS 2>/dev/null) $$($(DEB_FLAGS) CXXFLAGS 2>/dev/null)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS 2>/dev/null)" >/dev/null

release: release-configure
	@cmake --build $(RELEASE) -j $(JOBS)

# The .deb files in $(RELEASE)/package (the program, and the KWin effect where KWin's development
# files are), each checked by lintian (which fails it on an error, not a warning).
package: release-configure
	@cmake --build $(RELEASE) -j $(JOBS) --target spotlumen spotlumen-data
	@cd $(RELEASE) && cpack -G DEB >/dev/null
	@for deb in $$(ls $(RELEASE)/package/spotlumen*.deb); do echo "package: $$deb"; \
	  if command -v lintian >/dev/null; then lintian --fail-on error --info "$$deb" || exit 1; fi; done

test-sanitize: setup
	@$(CONFIGURE) -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPOTLUMEN_SANITIZE=ON \
	  -DSPOTLUMEN_BUILD_BENCHMARKS=OFF >/dev/null
	@$(SANITIZER_ENV) cmake --build $(SANITIZE) -j $(JOBS)
	@cd $(SANITIZE) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD) $(RELEASE) $(SANITIZE)
