#!/bin/sh
# Installs the build into a scratch prefix and builds a C host against it twice: with pkg-config and
# with find_package(dar_uze). Both hosts must run.
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(ls -d "$scratch"/prefix/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc "$source/tests/capi/capi_test.c" $(pkg-config --cflags --libs dar_uze) -o "$scratch/host"
LD_LIBRARY_PATH=$(dirname "$libdir") "$scratch/host"

mkdir "$scratch/consumer"
cat > "$scratch/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(dar_uze REQUIRED)
add_executable(host "$source/tests/capi/capi_test.c")
target_link_libraries(host PRIVATE dar_uze::dar_uze)
CMAKE
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer/build" >/dev/null
"$scratch/consumer/build/host"
echo "install ok"
