#!/bin/sh
# A library handed between the two systems: the Windows program (under Wine) and the Linux program
# each make one from the same image files, and the two are the same bytes; each reads the other's
# (list, extract), and what it extracts is the images byte for byte.
#
#   cross_check.sh WINE_RUN WINE_PREFIX WINDOWS_PROGRAM LINUX_PROGRAM SAMPLES
set -eu
wine_run=$1 prefix=$2 windows=$3 linux=$4 samples=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/daruze-cross-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "cross_check: $*" >&2; exit 1; }
on_windows() { "$wine_run" "$prefix" "$windows" "$@"; }
on_linux() { "$linux" "$@"; }

mkdir "$work/images" "$work/windows" "$work/linux" "$work/from-windows" "$work/from-linux"
cp -p "$samples"/*.bmp "$work/images/"
# One name beyond ASCII, which both keep as the same UTF-8 bytes in the catalog.
cp -p "$samples/rings.bmp" "$work/images/ringé.bmp"
images=$(cd "$work/images" && ls)

for side in windows linux; do
  ( cd "$work/$side" && "on_$side" create lib.clb >/dev/null ) || fail "$side: create failed"
  for name in $images; do
    ( cd "$work/$side" && "on_$side" add lib.clb "../images/$name" >/dev/null ) || fail "$side: add $name failed"
  done
done
cmp "$work/windows/lib.clb" "$work/linux/lib.clb" || fail "the two catalogs differ"
cmp "$work/windows/lib.CLH" "$work/linux/lib.CLH" || fail "the two archives differ"

# Each side reads the other's library.
( cd "$work/from-linux" && on_windows extract ../linux/lib.clb >/dev/null ) || fail "windows: extract failed"
( cd "$work/from-windows" && on_linux extract ../windows/lib.clb >/dev/null ) || fail "linux: extract failed"
for name in $images; do
  cmp "$work/images/$name" "$work/from-linux/$name" || fail "windows extracted $name wrong"
  cmp "$work/images/$name" "$work/from-windows/$name" || fail "linux extracted $name wrong"
done
( cd "$work/linux" && on_windows list lib.clb ) >"$work/windows.list" || fail "windows: list failed"
( cd "$work/windows" && on_linux list lib.clb ) >"$work/linux.list" || fail "linux: list failed"
cmp "$work/windows.list" "$work/linux.list" || fail "the two listings differ"
echo "cross_check: $(echo "$images" | wc -l) images handed both ways, byte for byte"
