#!/bin/sh
# Calls of the C++ interface that must not compile: each case is a host's line that once compiled
# and did the wrong thing, or that confuses bytes, names, paths and results. Case 0 holds the right
# forms of the same calls, and must compile, so that a case fails for its own line alone.
set -eu
cxx=$1
include=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

compile() {  # CASE: 0 when the snippet compiles
  cat >"$scratch/host.cc" <<CODE
#include <daruze/daruze.hpp>
#include <string>
#include <vector>
void Host(daruze::Library& lib, const char* pointer) {
  (void)pointer;
#if CASE == 0
  const std::vector<char> chars{'a'};
  const std::vector<uint8_t> u8{1};
  daruze::Status s = lib.AddBytes("A", std::string_view("text"));
  s = lib.AddBytes("B", chars);
  s = lib.AddBytes("C", u8, {});
  s = lib.AddBytes("E", {}, {});
  s = lib.AddFile("D", "/data/d.bmp");
  daruze::BatchResult many = lib.ExtractTo({"A", "B"}, "/out");
  s = lib.ExtractTo("A", "/out");
  daruze::Result<std::vector<std::byte>> image = lib.Read("A");
  daruze::Library moved = std::move(lib);
  (void)s; (void)many; (void)image; (void)moved;
#elif CASE == 1
  (void)lib.AddBytes("A", "a string literal brings its NUL");
#elif CASE == 2
  (void)lib.AddBytes("A", std::vector<int>{1, 2});
#elif CASE == 3
  (void)lib.AddFile("A", std::vector<char>{'x'});
#elif CASE == 4
  (void)lib.Update("str.png", std::string("bytes"), {});
#elif CASE == 5
  (void)lib.Extract({"alpha.png", "gamma.png"}, "/out");
#elif CASE == 6
  lib.Commit();
#elif CASE == 7
  lib.Find("A");
#elif CASE == 8
  daruze::Library copy = lib;
#elif CASE == 9
  (void)lib.AddBytes("A", pointer);
#elif CASE == 10
  (void)lib.ExtractTo("A", std::vector<uint8_t>{});
#elif CASE == 11
  lib.ExtractTo({"A", "B"}, "/out");
#endif
}
CODE
  "$cxx" -std=c++20 -fsyntax-only -Werror=unused-result -I"$include" -DCASE="$1" "$scratch/host.cc" \
    >"$scratch/log" 2>&1
}

compile 0 || { cat "$scratch/log"; echo "case 0: the right forms do not compile"; exit 1; }
for case in 1 2 3 4 5 6 7 8 9 10 11; do
  if compile "$case"; then
    echo "case $case compiles, and must not:"; grep -A1 "CASE == $case\$" "$scratch/host.cc" | tail -1; exit 1
  fi
done
# Below C++20 the header says what it needs.
printf '#include <daruze/daruze.hpp>\n' >"$scratch/old.cc"
if "$cxx" -std=c++17 -fsyntax-only -I"$include" "$scratch/old.cc" >"$scratch/log" 2>&1 ||
  ! grep -q "needs C++20" "$scratch/log"; then
  cat "$scratch/log"; echo "the header does not refuse C++17 with its own message"; exit 1
fi
echo "compile-fail ok: 11 calls refused, the right forms compile"
