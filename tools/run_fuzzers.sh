#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one on its
# seed corpus for a bounded time, side by side: as many targets at once as
# there are cores (or the number given), each still for its full time.
#   tools/run_fuzzers.sh [seconds per target, default 60] [targets at once, default nproc]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
parallel=${2:-$(nproc)}
build=$root/build-fuzz

"$root/tools/setup_debian.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_FUZZ=ON -DZORVA_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

[ -s "$build/fuzz_targets.txt" ] || { echo "no fuzz targets"; exit 0; }
export UBSAN_OPTIONS="suppressions=$root/tools/ubsan_fuzz.supp:print_stacktrace=1"
IFS=';' read -r -a entries < "$build/fuzz_targets.txt" || true

# One target in its own scratch folder: new inputs go there, so the
# committed seeds stay as they are; the outcome lands in "$work/status".
fuzz_one() {
  local target=$1 corpus=$2 work=$3
  mkdir -p "$work/corpus"
  if "$build/tests/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$corpus" > "$work/log" 2>&1 < /dev/null; then
    echo ok > "$work/status"
  else
    echo failed > "$work/status"
  fi
}

scratch=$(mktemp -d)
works=()
echo "== ${#entries[@]} fuzz targets for ${seconds}s each, $parallel at once"
for entry in "${entries[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  work="$scratch/${entry%%|*}"
  works+=("$work")
  fuzz_one "${entry%%|*}" "${entry#*|}" "$work" &
done
wait

# Reported in the table's order; the fuzzer's progress lines only for a
# target that failed, whose scratch folder (with its input) then stays.
failed=0
for work in "${works[@]}"; do
  target=$(basename "$work")
  if [ "$(cat "$work/status" 2>/dev/null)" = ok ]; then
    echo "== $target: $(grep -E '^Done [0-9]+ runs' "$work/log" | head -n 1)"
  else
    tail -n 80 "$work/log"
    echo "fuzz target $target failed; its input stays in $work"
    failed=1
  fi
done
[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
