#!/bin/sh
# Runs the example host through its three uses: make a library, list it, extract an entry.
set -eu
host=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/images" "$scratch/out"
printf 'a small text image\n' > "$scratch/images/NOTE.TXT"
head -c 200000 /dev/urandom > "$scratch/images/NOISE.BIN"
"$host" "$scratch/LIB.CLB" add "$scratch/images" NOTE.TXT NOISE.BIN
listing=$("$host" "$scratch/LIB.CLB" extract NOISE.BIN "$scratch/out")
printf '%s\n' "$listing"
printf '%s\n' "$listing" | grep -q '^2 records$'
printf '%s\n' "$listing" | grep -q 'NOTE.TXT .* image *19 bytes, block 1 4 bytes, block 2 8 bytes'
cmp "$scratch/images/NOISE.BIN" "$scratch/out/NOISE.BIN"
if "$host" "$scratch/LIB.CLB" extract ../NOTE.TXT "$scratch/out" 2>/dev/null; then
  echo "a path as entry name was accepted"; exit 1
fi
echo "example host ok"
