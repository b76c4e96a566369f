#!/bin/sh
# make demo: the program's main job on the sample images the project ships, in a temporary
# directory: create a library, add the samples with blocks, list it, show the entries a pattern
# picks, write its gallery (kept in the build folder, BUILD/demo-gallery), replace one entry and
# remove another, check it, extract everything and compare the bytes
# with the originals.
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
daruze=$build/tools/daruze
samples=$root/samples
gallery=$build/demo-gallery

work=$(mktemp -d "${TMPDIR:-/tmp}/daruze-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
lib=$work/samples.clb

# Runs the program and shows its words with the temporary directory written as $DEMO.
shorten() { sed "s|$work/|\$DEMO/|g; s|$samples/|samples/|g"; }
step() {
  printf '\n$ daruze %s\n' "$*" | shorten
  status=0
  "$daruze" "$@" >"$work/said" 2>&1 || status=$?
  shorten <"$work/said"
  [ "$status" -eq 0 ] || { echo "demo: daruze $1 failed with exit status $status"; exit 1; }
}

printf 'sample image' >"$work/caption.txt"
printf 'made by samples/make_samples.py' >"$work/note.txt"

echo "demo: working in a temporary directory (\$DEMO)"
step create "$lib"
step add "$lib" "$samples"/*.bmp --kind 2 --block1 "$work/caption.txt" --block2 "$work/note.txt"
step list "$lib"
step show "$lib" 'str*'
step gallery "$lib" "$gallery" --force
step add "$lib" "$samples/gradient.bmp" --kind 1 --block1 "$work/caption.txt"
step remove "$lib" noise.bmp
step list "$lib" --long
step check "$lib"
step extract "$lib" -C "$work/out"

echo
count=0
for original in "$samples"/*.bmp; do
  name=$(basename "$original")
  if [ "$name" = noise.bmp ]; then
    [ ! -e "$work/out/$name" ] || { echo "demo: $name was removed but came out"; exit 1; }
    continue
  fi
  cmp -s "$original" "$work/out/$name" || { echo "demo: $name differs from the original"; exit 1; }
  count=$((count + 1))
done
echo "demo: all $count extracted images match the originals byte for byte; the removed one is gone"
echo "demo: the gallery of the samples is $gallery/index.html (open it in a browser)"
