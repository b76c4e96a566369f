# make test: configure, build and run every test.  make demo: build and run the demo.
# Each first installs the Debian packages the machine lacks (tools/install-deps.sh), every time: it
# takes a few milliseconds and says nothing when nothing is missing.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build test demo bench clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DDARUZE_WERROR=ON $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	sh tools/demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/coder_bench

clean:
	rm -rf $(BUILD)
