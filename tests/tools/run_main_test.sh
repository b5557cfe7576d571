#!/usr/bin/env bash
# tools/run_main.sh brings the runner and the module up to date on every
# run, not only when they are missing, so an edit or a pull never leaves a
# stale runner: stand-ins for cmake and dpkg-query record what it calls.
#   run_main_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >> "$STUB_LOG"
if [ "$1" = "-S" ]; then mkdir -p "$4" && touch "$4/CMakeCache.txt"; fi
if [ "$1" = "--build" ]; then
  mkdir -p "$2/host" "$2/src/VxMachineLearningModel"
  touch "$2/src/VxMachineLearningModel/VxMachineLearningModel.qmx"
  printf '#!/bin/sh\necho "runner $*"\n' > "$2/host/vx_host_runner"
  chmod +x "$2/host/vx_host_runner"
fi
STUB
printf '#!/bin/sh\necho "install ok installed"\n' > "$work/bin/dpkg-query"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" STUB_LOG="$work/calls" ZORVA_BUILD_DIR="$work/build"

fail() { echo "FAIL: $*"; cat "$work/calls"; exit 1; }
count() { grep -c -e "$1" "$work/calls" || true; }

out=$("$source_dir/tools/run_main.sh" --version 2>/dev/null)
[ "$out" = "runner --version" ] || fail "first run printed '$out'"
[ "$(count '^cmake -S ')" = 1 ] || fail "a missing build folder is configured once"
[ "$(count '^cmake --build .*vx_host_runner VxMachineLearningModel')" = 1 ] || fail "the first run builds"

out=$("$source_dir/tools/run_main.sh" list 2>/dev/null)
[ "$out" = "runner list" ] || fail "second run printed '$out'"
[ "$(count '^cmake -S ')" = 1 ] || fail "a configured build folder is not configured again"
[ "$(count '^cmake --build ')" = 2 ] || fail "a runner that exists is still brought up to date"
echo "run_main.sh configures once and builds on every run"
