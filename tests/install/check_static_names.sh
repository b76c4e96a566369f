#!/bin/sh
# The static library defines no global name but those of the C interface, so that none of its
# internal names can clash with a host's. Weak copies of the C++ standard library's templates may
# stay global (clang leaves some): a host that uses the same ones shares them.
set -eu
names=$(nm -g --defined-only "$1")
unexpected=$(printf '%s\n' "$names" |
  awk 'NF == 3 && !($2 ~ /^[WV]$/ && $3 ~ /^_ZN?K?(St|9__gnu_cxx)/) { print $3 }' |
  grep -v -E '^(DARUZE_[A-Z]+|WEP|___EXPORTEDSTUB)$' || true)
if [ -n "$unexpected" ]; then
  echo "global names beside the C interface:"; printf '%s\n' "$unexpected" | c++filt; exit 1
fi
echo "static library names ok"
