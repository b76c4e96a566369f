#!/bin/sh
# The static library defines no global name but those of the C interface and of the C++ interface
# (include/daruze/daruze.hpp and host.hpp), so that none of its internal names can clash with a
# host's. Weak copies of the C++ standard library's templates may stay global (clang leaves some): a
# host that uses the same ones shares them.
set -eu
names=$(nm -g --defined-only "$1")
unexpected=$(printf '%s\n' "$names" |
  awk 'NF == 3 && !($2 ~ /^[WV]$/ && $3 ~ /^_ZZ?N?K?(St|9__gnu_cxx)/) { print $3 }' |
  grep -v -E '^(DARUZE_[A-Z]+|WEP|___EXPORTEDSTUB)$' | c++filt |
  grep -v -E '^((typeinfo|typeinfo name|vtable) for )?daruze::(Library|EntryRange|Folder|Status|IsEntryName|SameEntryName|IsFileNameHere|Block1Kind|Block1PayloadPosition|host::[A-Za-z]+)\b' || true)
if [ -n "$unexpected" ]; then
  echo "global names beside the interfaces:"; printf '%s\n' "$unexpected"; exit 1
fi
echo "static library names ok"
