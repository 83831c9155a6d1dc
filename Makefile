# Thin wrapper around CMake; every target configures on first use.
#
# TCL=9.0 (or 8.6) builds for that Tcl, into folders of its own
# (build-tcl9.0, ...), with its Debian packages (tools/packages.txt group
# tclVERSION); without it, the machine's default Tcl and build/.
TCL ?=
ifneq ($(TCL),)
TCL_SUFFIX := -tcl$(TCL)
TCLSH := tclsh$(TCL)
override CMAKE_FLAGS += -DTENSOR_TCL=$(TCL)
else
TCLSH := tclsh
endif
BUILD ?= build$(TCL_SUFFIX)
CMAKE_FLAGS ?=
SAN_BUILD ?= build-san$(TCL_SUFFIX)
BASE_BUILD ?= build-base$(TCL_SUFFIX)
TSAN_BUILD ?= build-tsan$(TCL_SUFFIX)
FUZZ_BUILD ?= build-fuzz$(TCL_SUFFIX)
FUZZ_SECONDS ?= 60

.PHONY: all test check demo clean configure deps sanitize baseline tsan fuzz install uninstall

all: configure
	cmake --build $(BUILD) -j$$(nproc)

# The Debian packages of tools/packages.txt that the target needs, installed
# when missing (tools/deps.sh); `make test` also needs the test group.
DEPS_GROUPS ?= build
test check bench: DEPS_GROUPS = build test
deps:
	@sh tools/deps.sh $(DEPS_GROUPS) $(if $(TCL),$(addsuffix -tcl$(TCL),$(DEPS_GROUPS)))

# Configures on first use, and again after packages were installed (the
# test group after `make demo`, say), so that CMake finds them, or when
# BUILD_TYPE changed. Release by default; BUILD_TYPE=Debug (or
# RelWithDebInfo) builds for a debugger, and make install then installs
# the library unstripped.
BUILD_TYPE ?= Release
configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	    cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) && \
	    touch $(BUILD)/configured; \
	elif [ ! -f $(BUILD)/configured ] || [ /var/lib/dpkg/status -nt $(BUILD)/configured ] || \
	    ! grep -qx 'CMAKE_BUILD_TYPE:STRING=$(BUILD_TYPE)' $(BUILD)/CMakeCache.txt; then \
	    cmake -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(BUILD) >/dev/null && touch $(BUILD)/configured; fi

# The suite once: every test file its own CTest entry, as many at a time
# as there are cores; the kernel levels and thread counts are covered
# inside it (levels.test, parallel.test).
CTEST_JOBS ?= $$(nproc)
test: all
	cd $(BUILD) && ctest -j$(CTEST_JOBS) --output-on-failure

# The suite, then again under the sanitizers, with the baseline kernels
# and the thread tests under ThreadSanitizer.
check: test
	$(MAKE) sanitize
	$(MAKE) baseline
	$(MAKE) tsan

# The whole suite again with AddressSanitizer, UBSan and LeakSanitizer.
sanitize:
	@test -f $(SAN_BUILD)/CMakeCache.txt || cmake -S . -B $(SAN_BUILD) -DTENSOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j$$(nproc)
	cd $(SAN_BUILD) && ctest -j$(CTEST_JOBS) --output-on-failure

# The suite again with the kernels every x86-64 runs, which a machine with
# AVX2 never chooses otherwise.
baseline:
	@test -f $(BASE_BUILD)/CMakeCache.txt || cmake -S . -B $(BASE_BUILD) -DTENSOR_NO_AVX2=ON $(CMAKE_FLAGS)
	cmake --build $(BASE_BUILD) -j$$(nproc)
	cd $(BASE_BUILD) && ctest -j$(CTEST_JOBS) --output-on-failure

# The thread tests under ThreadSanitizer: the package, the C test
# extension and a tclsh built with it.
tsan:
	@test -f $(TSAN_BUILD)/CMakeCache.txt || cmake -S . -B $(TSAN_BUILD) -DTENSOR_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j$$(nproc) --target tensor tensor_applyext tensor_tclsh
	cd $(TSAN_BUILD) && ctest -j$(CTEST_JOBS) --output-on-failure -R '^threads$$'

# libFuzzer targets (clang), each run FUZZ_SECONDS on its seed corpus.
fuzz:
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S tests/fuzz -B $(FUZZ_BUILD) \
	    $(if $(TCL),-DTENSOR_TCL=$(TCL))
	cmake --build $(FUZZ_BUILD) -j$$(nproc)
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: all
	TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) examples/demo.tcl

# make install ?PREFIX=/usr/local? ?DESTDIR=staging folder?: the package
# folder in PREFIX/lib/tcltk (on Tcl's auto_path), tensor.h, the manual page
# and tensor.pc; make uninstall, with the same PREFIX and DESTDIR, removes
# those files, the list computed from the install rules of the build.
PREFIX ?= /usr/local
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: all
	DESTDIR="$(DESTDIR)" cmake -DBUILD=$(BUILD) -DPREFIX="$(PREFIX)" -P tools/uninstall.cmake

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BASE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# Benchmarks against NumPy in the same run (see bench/RESULTS.md).
.PHONY: bench
bench: all
	@test -f $(BUILD)/bench/CMakeCache.txt || cmake -S bench -B $(BUILD)/bench
	cmake --build $(BUILD)/bench
	TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) bench/run.tcl -floor $(BUILD)/bench/libfloor.so \
	    -work $(BUILD)/bench/work

# The README's two commands from nothing: a minimal Debian tree (DIST=
# bookworm or trixie; TCL=9.0 needs trixie)
# (debootstrap) with a clone of HEAD, `make demo` and `make test` run in it
# under chroot, each timed. Needs root and the network; FRESH_CPUS=0,1
# measures a 2-CPU machine. Not part of `make test`.
.PHONY: fresh-check
FRESH_CPUS ?=
DIST ?= bookworm
fresh-check:
	sh tools/fresh-check.sh -d $(DIST) $(if $(TCL),-t $(TCL)) $(if $(FRESH_CPUS),-c $(FRESH_CPUS))
