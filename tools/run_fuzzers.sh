#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one on its
# seed corpus for a bounded time.
#   tools/run_fuzzers.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$root/build-fuzz

"$root/tools/setup_debian.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_FUZZ=ON -DZORVA_BUILD_BENCH=OFF -DZORVA_WERROR=OFF
cmake --build "$build" -j "$(nproc)"

[ -s "$build/fuzz_targets.txt" ] || { echo "no fuzz targets"; exit 0; }
export UBSAN_OPTIONS="suppressions=$root/tools/ubsan_fuzz.supp:print_stacktrace=1"
IFS=';' read -r -a entries < "$build/fuzz_targets.txt" || true
for entry in "${entries[@]}"; do
  target=${entry%%|*}
  corpus=${entry#*|}
  work=$(mktemp -d)
  mkdir -p "$work/corpus"
  echo "== $target for ${seconds}s"
  # New inputs go to a scratch folder so the committed seeds stay as they
  # are; the fuzzer's progress lines are shown only when it fails.
  if ! "$build/tests/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$corpus" > "$work/log" 2>&1 < /dev/null; then
    tail -n 80 "$work/log"
    echo "fuzz target $target failed; its input stays in $work"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$work/log" | head -n 1
  rm -rf "$work"
done
