#!/usr/bin/env bash
# The 32-bit Windows build: cross-builds dedofields.dll and the test suite
# with MinGW-w64 and runs the tests under Wine, which loads the DLL with
# LoadLibrary as a Windows host does.  Installs the toolchain and Wine when
# run as root (adding the i386 architecture for wine32); without root and
# without them it says so and skips.
#   scripts/test-windows.sh [BUILD_DIR]   (default: build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${DEDO_BUILD_ROOT:-build}/windows}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(g++-mingw-w64-i686-posix wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "== windows: skipped, missing ${missing[*]} (run as root to install them)"
    exit 0
  fi
  echo "test-windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== windows"
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DDEDO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build "$build" -j "$jobs"

# The prefix that the toolchain file's emulator line names: made once, here,
# so that tests running side by side never race to create it.
build=$(realpath "$build")
export WINEPREFIX=$build/wine-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
unset DEDO_FILTER DEDO_FAULT_FILTER  # Linux libraries; the tests take the built DLLs
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
wineserver -w  # let this prefix's server go before we return
exit $status
