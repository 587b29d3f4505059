#!/usr/bin/env bash
# The Windows builds: cross-builds dedofields.dll and the test suite with
# MinGW-w64 for 32-bit (i686) and 64-bit (x86-64) Windows, runs each suite
# under Wine, which loads the DLL with LoadLibrary as a Windows host does
# (a win32 and a win64 prefix, one in each build tree), and checks that each
# word size's hosts refuse the other's DLL.  Installs the toolchains and
# Wine when run as root (adding the i386 architecture for wine32); without
# root and without them it says so and skips.
#   scripts/test-windows.sh [BUILD_DIR]   (default: build/windows; the two
#                                          builds go to BUILD_DIR/i686 and
#                                          BUILD_DIR/x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-${DEDO_BUILD_ROOT:-build}/windows}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64)
. scripts/packages.sh
if ! ensure_packages test-windows "${packages[@]}"; then
  echo "== windows: skipped, missing ${missing[*]} (run as root to install them)"
  exit 0
fi

unset DEDO_FILTER DEDO_FAULT_FILTER  # Linux libraries; the tests take the built DLLs
status=0
build_and_test() {  # arch, wine arch: the build in $root/arch and its suite
  local arch=$1 winearch=$2
  local build=$root/$arch
  echo "== windows $arch"
  cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DDEDO_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "$build" -j "$jobs"
  # The prefix that the toolchain file's emulator line names: made once,
  # here, so that tests running side by side never race to create it.
  build=$(realpath "$build")
  export WINEPREFIX=$build/wine-prefix WINEARCH=$winearch WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
  wineserver -w  # let this prefix's server go before the next one
  unset WINEPREFIX WINEARCH
}

build_and_test i686 win32
build_and_test x86_64 win64
echo "== windows: each word size's hosts given the other's DLL"
tests/check_word_sizes.sh "$root/i686" "$root/x86_64" || status=1
for arch in i686 x86_64; do WINEPREFIX=$(realpath "$root/$arch")/wine-prefix wineserver -w; done
exit $status
