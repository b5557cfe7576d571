#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the host runner when it is missing,
# and runs the system's main job: the bundled example through the host layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
runner=$build/host/vx_host_runner

"$root/tools/setup_debian.sh"
if [ ! -x "$runner" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)"
fi
if [ -x "$runner" ]; then
  exec "$runner" "$@"
fi
echo "The host runner is not built yet; the library and its tests are:"
ls "$build"/src/zorva_core/*.a "$build"/host/*.so 2>/dev/null
