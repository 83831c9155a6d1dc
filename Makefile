# Thin wrapper around CMake; every target configures on first use.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all test demo clean configure

all: configure
	cmake --build $(BUILD) -j$$(nproc)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure

demo: all
	TCLLIBPATH=$(CURDIR)/$(BUILD) tclsh examples/demo.tcl

clean:
	rm -rf $(BUILD)

# Benchmarks against NumPy in the same run (see bench/RESULTS.md).
.PHONY: bench
bench: all
	@test -f $(BUILD)/bench/CMakeCache.txt || cmake -S bench -B $(BUILD)/bench
	cmake --build $(BUILD)/bench
	TCLLIBPATH=$(CURDIR)/$(BUILD) tclsh bench/run.tcl -floor $(BUILD)/bench/libfloor.so \
	    -work $(BUILD)/bench/work
