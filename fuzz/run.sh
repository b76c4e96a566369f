#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time, all at once, each from its seed corpus plus what earlier runs
# found (kept in the build folder, never written back to fuzz/corpus). Prints the executions each
# target ran. Fails when a target crashed, hung or broke one of its properties; the input that did
# it is left in BUILD/artifacts/TARGET/ to be made into a regression input (fuzz/regressions/TARGET/).
#
#   fuzz/run.sh [--seconds N] [--runs N] [--workers N] [--jobs N] [--build DIR] [TARGET...]
#
# --seconds: how long each target runs (60; 0 for no limit). --runs: each target stops after this
# many inputs in all. --workers: processes per target, sharing its corpus (1); a long run spreads
# over several cores this way. --jobs: parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=0
workers=1
jobs=$(nproc 2>/dev/null || echo 2)
build=build-fuzz
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "usage: fuzz/run.sh [--seconds N] [--runs N] [--workers N] [--jobs N] [--build DIR] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets <<<"$(sed -n 's/^set(DARUZE_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)"
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
# Warnings are the main build's business (gcc, -Werror); this build is for finding faults.
if [ ! -f "$build/build.ninja" ]; then
  CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DDARUZE_FUZZ=ON \
    -DDARUZE_SANITIZE=ON -DDARUZE_TESTS=OFF -DDARUZE_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each worker runs its share of the inputs (all of them rounded up), with a log of its own.
share=$(( runs > 0 ? (runs + workers - 1) / workers : -1 ))
pids=()
started=$(date +%s)
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  seeds=(fuzz/corpus/"$t")
  [ -d "fuzz/regressions/$t" ] && seeds+=("fuzz/regressions/$t")
  rm -f "$build/$t".*log
  for w in $(seq 1 "$workers"); do
    # -timeout: one input running that long is a hang; -max_len: inputs stay small enough to be quick.
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -runs="$share" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "${seeds[@]}" >"$build/$t.$w.log" 2>&1 &
    pids+=($!)
  done
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  for w in $(seq 1 "$workers"); do
    wait "${pids[$((i * workers + w - 1))]}" || status=$?
  done
  elapsed=$(( $(date +%s) - started ))
  total=$(cat "$build/$t".*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ n += $1 } END { print n + 0 }')
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t: $total executions in ${elapsed}s ($workers worker(s)), corpus $corpus inputs, nothing found"
  else
    failed=1
    echo "fuzz: $t: FAILED after $total executions (exit $status); logs: $build/$t.*.log"
    cat "$build/$t".*.log | grep -E 'ERROR|SUMMARY|property failed|Test unit written' | head -20 || true
  fi
done
exit $failed
