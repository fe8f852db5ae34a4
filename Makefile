# Quick start on a fresh Debian 12 machine, as root:  make demo   and   make test
# Each target installs what is missing, builds what it needs, and runs.

.PHONY: all deps build build64 build32 test demo bench reliability fuzz screenshots clean

all: build

deps:
	@scripts/install-deps.sh

build64: deps
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64

build32: deps
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32

build: build64 build32

test: build
	@ctest --preset win64

# The demo shows the shipped 32-bit build and builds only what it runs: the installer
# (which pulls in the programs it packs and DhtmlEd.msi), the user stand-in and the
# runtime stand-in package of the template prefix; and from the 64-bit tree, the stand-in
# that plays the desktop shell, a 64-bit program as on 64-bit Windows.
DEMO_TARGETS = installer_package UserStandIn runtime_standin_package
DEMO_TARGETS64 = IdleStandIn

demo:
	@scripts/install-deps.sh demo
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 --target $(DEMO_TARGETS)
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64 --target $(DEMO_TARGETS64)
	@scripts/demo.sh

bench: build
	@scripts/install-deps.sh bench
	@bench/run.sh

# The reliability tests with their full trial counts (docs/reliability.md); their
# summaries are printed at the end.
reliability: build
	@PS_RELIABILITY_TRIALS=30 ctest --preset win64 -R reliability --output-on-failure; rc=$$?; \
	grep -h '^\[reliability\]' build/win64/Testing/Temporary/LastTest.log; exit $$rc

# Native libFuzzer runs of the pure units (host clang++, not CI); PS_FUZZ_SECONDS each.
fuzz:
	@scripts/fuzz.sh

screenshots: build
	@scripts/screenshots.sh

clean:
	rm -rf build
