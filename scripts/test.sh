#!/usr/bin/env bash
# The whole test suite: both builds of the filter (native x86-64 and i386),
# each with its tests.  Installs missing Debian packages first when run as
# root.  Build trees go under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {  # name, cmake arguments...
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -G Ninja -DDEDO_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

build_and_test native
build_and_test i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake

echo "== all tests passed"
