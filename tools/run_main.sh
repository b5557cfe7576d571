#!/usr/bin/env bash
# Sets up a fresh Debian machine, brings the host runner and the module up
# to date, and runs the system's main job: the bundled example through the
# host layer. Arguments go to the runner, e.g.
#   tools/run_main.sh predict tests/data/mlp/mlp_regressor_tanh.xml < samples.txt
# ZORVA_BUILD_DIR names another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZORVA_BUILD_DIR:-$root/build}
runner=$build/host/vx_host_runner

"$root/tools/setup_debian.sh" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
# Built every time, so that an edit or a pull never leaves a stale runner or
# module behind; with nothing to do the incremental build takes a moment.
cmake --build "$build" -j "$(nproc)" --target vx_host_runner VxMachineLearningModel >&2
exec "$runner" "$@"
