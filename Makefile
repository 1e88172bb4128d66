# Top-level driver. `make test` and `make demo` install what is missing first.
#   make        build all six trees (see CMakePresets.json)
#   make test   build, then run every test: host unit tests (also as a 32-bit
#               program under qemu-i386-static), tool and interop tests,
#               bounded fuzz runs, and the Wine end-to-end tests: the x86_64
#               twin under the system's Wine, and the i386 product under a
#               32-bit Wine (scripts/setup-i386-wine sets it up)
#   make demo   build a self-extractor from examples/ and show what it does
#   make screenshots  the README's pictures of the dialogs (docs/screenshots)
#   make fuzz-long FUZZ_TIME=SECONDS [FUZZ_RUNS=N]  each fuzzer seeded, side by
#               side, for FUZZ_TIME seconds (default 3600) or N runs, with
#               its memory sampled (scripts/fuzz-long; output in
#               build/fuzz-long/); `make test` runs them for 60 s only
#   make package  the Debian package of the tool, out/ombrex-sfx_VERSION_ARCH.deb
#               (CPack in the release tree; cmake/package.cmake)
#   make install PREFIX=DIR  bin/sfx, the stubs in share/ombrex_sfx/ and the
#               manual page in share/man/man1/ (PREFIX defaults to /usr/local)
JOBS ?= 2
PREFIX ?= /usr/local
FUZZ_TIME ?= 3600
FUZZ_RUNS ?=
# Order matters: the stubs and the release sfx tool land in out/ before the
# host tests that use them are configured.
PRESETS := win32 win64 release fuzz host host32

.PHONY: all deps build test demo screenshots fuzz-long package install clean $(PRESETS)

all: build

deps:
	@bash scripts/setup-deps

build: $(PRESETS)

$(PRESETS):
	@cmake --preset $@ >/dev/null
	@cmake --build --preset $@ -j $(JOBS)

# The 32-bit Wine of the i386 tier is set up beside the builds (minutes of
# network and emulation the first time on a machine, a moment afterwards);
# its CTest fixture waits for it (the script takes a lock) and skips the tier,
# loudly, where this machine cannot run it.
test: deps
	@mkdir -p build
	@(nice -n 10 scripts/setup-i386-wine >build/setup-i386-wine.log 2>&1 || true) &
	@$(MAKE) --no-print-directory build
	@ctest --test-dir build/host32 --output-on-failure -j $(JOBS)
	@ctest --test-dir build/host --output-on-failure -j $(JOBS)

demo: deps
	@$(MAKE) --no-print-directory win64 release win32
	@bash scripts/demo

screenshots: deps
	@$(MAKE) --no-print-directory win64 release
	@python3 tools/make_screenshots.py docs/screenshots

fuzz-long: deps
	@$(MAKE) --no-print-directory fuzz
	@FUZZ_TIME=$(FUZZ_TIME) FUZZ_RUNS=$(FUZZ_RUNS) nice -n 10 scripts/fuzz-long

package: deps
	@$(MAKE) --no-print-directory win32 win64 release
	@cpack --config build/release/CPackConfig.cmake -B build/release/package >/dev/null
	@cp build/release/package/ombrex-sfx_*.deb out/
	@ls out/ombrex-sfx_*.deb

install:
	@$(MAKE) --no-print-directory win32 win64 release
	@cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build out
