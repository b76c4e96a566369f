# make test: configure, build and run every test.  make demo: build and run the demo.
# make windows: cross-build the Windows flavour (dar_uze.dll, its import library, daruze.exe, the
# tests) into build-windows/ with MinGW-w64, and run its tests under Wine. make windows32: the same
# pieces built for 32-bit Windows into build-windows32/, not run.
# Each first installs the Debian packages the machine lacks (tools/install-deps.sh), every time: it
# takes a few milliseconds and says nothing when nothing is missing.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows32

.PHONY: all deps build test demo bench windows windows32 clean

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

# The Linux program is built too: a test hands libraries between the two.
windows:
	@sh tools/install-deps.sh --windows
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target daruze
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DDARUZE_WERROR=ON \
	  -DDARUZE_BENCH=OFF -DDARUZE_INSTALL=OFF -DDARUZE_BUILD_EXAMPLES=OFF \
	  -DDARUZE_PEER_PROGRAM=$(abspath $(BUILD))/tools/daruze
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The 32-bit flavour (i686), built and not run: Debian's Wine runs 32-bit programs only with its
# i386 half (wine32:i386, a second architecture), which this machine does not have. The DLL, its
# import library, the program and the C hosts that load the DLL.
windows32:
	@sh tools/install-deps.sh --windows
	cmake -S . -B $(WINDOWS32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DDARUZE_WINDOWS_ARCH=i686 \
	  -DDARUZE_WERROR=ON -DDARUZE_BENCH=OFF -DDARUZE_INSTALL=OFF -DDARUZE_BUILD_EXAMPLES=OFF
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS) --target dar_uze daruze capi_test entry_life_test ordinals_test

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD)
