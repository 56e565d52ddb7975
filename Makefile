# A thin layer over the CMake presets. With CI=true warnings are errors.
PRESET := $(if $(filter true,$(CI)),ci,default)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench asan clean

all: build

build:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

demo: build
	@bash examples/run-demo.sh build/$(PRESET)

bench:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/vorl_*_benchmark; do echo "== $$b"; $$b; done

asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build
