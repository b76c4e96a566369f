#!/usr/bin/env bash
# Many small images through the program, against SQLite with zlib (bench/sqlite_yardstick.py) and
# lhasa on the same images: adding them all with one `daruze add`, extracting them all, and
# checking the library. Prints each time and the ratio to its yardstick.
#
#   bench/cli_bench.sh [BUILD_DIR] [COUNT] [SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-10000}
size=${3:-1024}
daruze=$build/tools/daruze
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

python3 - "$work/images" "$count" "$size" <<'PY'
import os, random, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder)
for i in range(count):
    rng = random.Random(i)
    row = bytes((x * 3 + i) % 251 for x in range(64))
    data = bytearray()
    while len(data) < size:
        data += row if rng.random() < 0.7 else bytes(rng.randrange(256) for _ in range(16))
    with open(os.path.join(folder, "I%07d.BMP" % i), "wb") as f:
        f.write(data[:size])
PY

seconds() { local start=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $start" | bc; }

"$daruze" create "$work/lib.clb" >/dev/null
add=$(cd "$work/images" && seconds "$OLDPWD/$daruze" add "$work/lib.clb" ./*)
extract=$(seconds "$daruze" extract "$work/lib.clb" -C "$work/out")
check=$(seconds "$daruze" check "$work/lib.clb")
yardstick=$(python3 bench/sqlite_yardstick.py "$work/images" "$work")
read -r _ store _ < <(grep '^store' <<<"$yardstick")
read -r _ readback _ < <(grep '^read' <<<"$yardstick")
lhasa_x=-
lhasa_t=-
if command -v lhasa >/dev/null; then
  mkdir "$work/lhasa-out"
  lhasa_x=$(cd "$work/lhasa-out" && seconds lhasa xqf "$work/lib.CLH")
  lhasa_t=$(seconds lhasa tq "$work/lib.CLH")
fi
ratio() { if [ "$2" = - ]; then echo -; else printf '%.2f' "$(echo "scale=3; $1 / $2" | bc)"; fi; }
figure() { if [ "$1" = - ]; then echo -; else printf '%.2f' "$1"; fi; }
printf '%d images of %d bytes\n' "$count" "$size"
printf '%-34s %8s  %-24s %8s  %s\n' "daruze" "seconds" "yardstick" "seconds" "ratio"
printf '%-34s %8.2f  %-24s %8.2f  %s\n' "add (one command)" "$add" "SQLite + zlib, store" "$store" "$(ratio "$add" "$store")"
printf '%-34s %8.2f  %-24s %8.2f  %s\n' "extract (every entry)" "$extract" "SQLite + zlib, read" "$readback" "$(ratio "$extract" "$readback")"
printf '%-34s %8.2f  %-24s %8s  %s\n' "extract (every entry)" "$extract" "lhasa x" "$(figure "$lhasa_x")" "$(ratio "$extract" "$lhasa_x")"
printf '%-34s %8.2f  %-24s %8s  %s\n' "check" "$check" "lhasa t" "$(figure "$lhasa_t")" "$(ratio "$check" "$lhasa_t")"
