#!/bin/sh
# Runs the C++ example host through its uses: make a library, list it, change a note, extract.
set -eu
host=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/images" "$scratch/out"
printf 'a small text image\n' > "$scratch/images/NOTE.TXT"
head -c 200000 /dev/urandom > "$scratch/images/NOISE.BIN"
said=$("$host" "$scratch/LIB.CLB" add "$scratch/images/NOTE.TXT" "$scratch/images/NOISE.BIN")
[ "$said" = "2 entries" ] || { echo "add said: $said"; exit 1; }
"$host" "$scratch/LIB.CLB" note NOTE.TXT "changed"
listing=$("$host" "$scratch/LIB.CLB" list)
printf '%s\n' "$listing"
printf '%s\n' "$listing" | grep -q '^NOTE.TXT .* 19 bytes, .* -lh1-, crc [0-9a-f]*, note "changed"$'
printf '%s\n' "$listing" | grep -q '^NOISE.BIN .* 200000 bytes, .* note "added by the C++ host"$'
"$host" "$scratch/LIB.CLB" extract NOISE.BIN "$scratch/out" | grep -q '^NOISE.BIN: 200000 bytes$'
cmp "$scratch/images/NOISE.BIN" "$scratch/out/NOISE.BIN"
if "$host" "$scratch/LIB.CLB" extract ../NOTE.TXT "$scratch/out" 2>/dev/null; then
  echo "a path as entry name was accepted"; exit 1
fi
echo "C++ example host ok"
