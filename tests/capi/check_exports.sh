#!/bin/sh
# Lists the dynamic symbols the library defines and fails on any that is not a public name: the C
# functions, and the C++ interface's names in the namespace daruze.
set -eu
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
unexpected=$(printf '%s\n' "$defined" | grep -v -E '^(DARUZE_[A-Z]+|WEP|___EXPORTEDSTUB)$' |
             c++filt | grep -v -E '^daruze::' || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"; printf '%s\n' "$unexpected"; exit 1
fi
for name in DARUZE_OPEN DARUZE_CREATE DARUZE_CLOSE DARUZE_CLOSEABORT DARUZE_ENTRYGETNEXT \
            DARUZE_ENTRYGETBYID DARUZE_ENTRYEXISTS DARUZE_ENTRYUPDATE DARUZE_ENTRYEXTRACT \
            DARUZE_ENTRYREMOVE WEP ___EXPORTEDSTUB; do
  printf '%s\n' "$defined" | grep -qx "$name" || { echo "missing export $name"; exit 1; }
done
for name in 'daruze::Library::Open(' 'daruze::Library::Verify(' 'daruze::Status::Describe'; do
  printf '%s\n' "$defined" | c++filt | grep -qF "$name" || { echo "missing export $name"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$defined" | wc -l) names"
