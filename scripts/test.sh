#!/usr/bin/env bash
# The whole test suite: both builds of the filter (native x86-64 and i386),
# each with its tests.  Installs missing Debian packages first when run as
# root.  Build trees go under build/ (or $DEDO_BUILD_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
root=${DEDO_BUILD_ROOT:-build}

build_and_test() {  # name, cmake arguments...
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "$root/$name" -G Ninja -DDEDO_WERROR=ON "$@" >/dev/null
  cmake --build "$root/$name" -j "$jobs"
  ctest --test-dir "$root/$name" --output-on-failure -j "$jobs"
}

build_and_test native
scripts/test-python.sh "$root/native"
scripts/test-types.sh "$root/native"
scripts/test-indexers.sh "$root/native"
build_and_test i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
scripts/test-bench.sh "$root/bench-check"
scripts/test-reliability.sh "$root"
scripts/test-install.sh "$root/native" "$root/i386"
scripts/test-windows.sh "$root/windows"
scripts/test-debian.sh "$root/debian"

echo "== all tests passed"
