# A thin layer over the CMake presets. Each target first installs the Debian
# packages it needs and the machine lacks (scripts/install-deps.sh; NO_INSTALL=1
# skips that). JOBS=N limits the build and the tests to N parallel jobs.
# With CI=true warnings are errors.
PRESET := $(if $(filter true,$(CI)),ci,default)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
deps = $(if $(NO_INSTALL),,bash scripts/install-deps.sh $(1))

.PHONY: all build test demo bench asan clean

all: build

build:
	$(call deps,test)
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Only the libraries and the tools: no test or benchmark library needed.
demo:
	$(call deps,demo)
	cmake --preset demo
	cmake --build --preset demo -j $(JOBS)
	@bash examples/run-demo.sh build/demo

bench:
	$(call deps,demo libbenchmark-dev)
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/vorl_*_benchmark; do echo "== $$b"; $$b; done

asan:
	$(call deps,ci)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build
