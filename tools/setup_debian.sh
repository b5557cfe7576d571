#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is
# missing. Runs as root or through sudo.
set -euo pipefail

# The clang whose sanitizer runtime the fuzz targets use; its llvm package
# brings the llvm-symbolizer that runtime looks for, so reports of a new
# machine name functions and lines instead of bare addresses.
clang_version=14

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev rapidjson-dev libsvm-dev zlib1g-dev
  libeigen3-dev libsleef-dev libssl-dev
  clang "libclang-rt-$clang_version-dev" "llvm-$clang_version" qemu-user
  python3-onnx
  # locale sources for localedef: the tests that prove number formatting
  # ignores a comma-decimal process locale build one from them
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
