#!/bin/sh
# Installs the build into a scratch prefix and builds hosts against it, each of which must run:
# - the C interface test as a C host, with pkg-config and with find_package(dar_uze), against the
#   shared library (when the build has one) and against the static one;
# - a C++ host of daruze/daruze.hpp, with only what the targets give (C++20 among it), against
#   either library; it prints the header's version, which must be the package's.
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
pcdir=$(ls -d "$scratch"/prefix/lib*/pkgconfig)
libdir=$(dirname "$pcdir")
capi=$source/tests/capi/capi_test.c
shared=OFF
[ -e "$libdir/libdar_uze.so" ] && shared=ON

# Runs HOST with ARG...; SHARED says whether it must load the shared library. Keeps what it printed.
run() {  # HOST SHARED [ARG...]
  host=$1 expected=$2
  shift 2
  if readelf -d "$host" | grep -q 'NEEDED.*libdar_uze\.so'; then loads=ON; else loads=OFF; fi
  [ "$loads" = "$expected" ] || { echo "$host: loads the shared library: $loads, expected $expected"; exit 1; }
  "$host" "$@" >"$scratch/said" || { cat "$scratch/said"; echo "$host failed"; exit 1; }
}

export PKG_CONFIG_PATH="$pcdir"
if [ $shared = ON ]; then
  cc -Werror "$capi" $(pkg-config --cflags --libs dar_uze-c) -Wl,-rpath,"$libdir" -o "$scratch/pc_shared"
  run "$scratch/pc_shared" ON
fi
# A static-only install is this one without the shared library: there -ldar_uze finds the archive.
cp -R "$scratch/prefix" "$scratch/static"
rm -f "$scratch"/static/lib*/libdar_uze.so*
static_pc=$(ls -d "$scratch"/static/lib*/pkgconfig)
cc -Werror "$capi" $(PKG_CONFIG_PATH=$static_pc pkg-config --static --cflags --libs dar_uze-c) -o "$scratch/pc_static"
run "$scratch/pc_static" OFF

{ cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" -G Ninja -DSHARED=$shared \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" && cmake --build "$scratch/consumer"; } >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; echo "the find_package hosts did not build"; exit 1; }
run "$scratch/consumer/c_host_static" OFF
[ $shared = OFF ] || run "$scratch/consumer/c_host_shared" ON
version=$(pkg-config --modversion dar_uze)
same_version() {
  [ "$(cat "$scratch/said")" = "$version" ] || { echo "dar_uze.h says $(cat "$scratch/said"), the package $version"; exit 1; }
}
mkdir "$scratch/cxx"
run "$scratch/consumer/cxx_host" $shared "$scratch/cxx" && same_version
run "$scratch/consumer/cxx_host_static" OFF "$scratch/cxx" && same_version
# pkg-config alone makes a C++ host C++20: the compiler's default is older.
if [ $shared = ON ]; then
  c++ "$source/tests/install/consumer/cxx_host.cc" $(pkg-config --cflags --libs dar_uze) -Wl,-rpath,"$libdir" \
    -o "$scratch/pc_cxx"
  run "$scratch/pc_cxx" ON "$scratch/cxx" && same_version
fi
# The manual page and the completion scripts are installed, and the page is the program's help.
man=$scratch/prefix/share/man/man1/daruze.1
[ -s "$man" ] || { echo "no manual page at $man"; exit 1; }
grep -q '^\.SS rename' "$man" || { echo "the manual page lacks the rename command"; exit 1; }
[ -s "$scratch/prefix/share/bash-completion/completions/daruze" ] || { echo "no bash completion"; exit 1; }
[ -s "$scratch/prefix/share/zsh/vendor-completions/_daruze" ] || { echo "no zsh completion"; exit 1; }
echo "install ok: C and C++ hosts against the static library and, when built, the shared one; version $version"
