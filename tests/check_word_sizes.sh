#!/bin/sh
# Each Windows host given the DLL of the other word size: the example host
# and the reference host (the test program, through DEDO_FILTER) must both
# refuse it with a message that says so, not crash or run it.  Needs the
# i686 and the x86-64 build trees, each with its Wine prefix.
#   check_word_sizes.sh BUILD_I686 BUILD_X86_64
set -eu
b32=$(cd "$1" && pwd) b64=$(cd "$2" && pwd)
sample=$(cd "$(dirname "$0")/../examples" && pwd)/message.dedo
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

in_prefix() {  # build dir, wine arch, DEDO_FILTER, command...: under Wine in that build's prefix
  dir=$1 arch=$2 filter=$3; shift 3
  env WINEPREFIX="$dir/wine-prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    DEDO_FILTER="$filter" wine "$@"
}
expect_refused() {  # what, message, command...
  what=$1 message=$2; shift 2
  if "$@" >"$tmp/out" 2>"$tmp/err"; then
    echo "FAIL: $what loaded the other word size's DLL"; status=1
  elif ! grep -qF "$message" "$tmp/err"; then
    echo "FAIL: $what failed without saying why:"; cat "$tmp/err"; status=1
  else
    echo "ok: $what: $(grep -F "$message" "$tmp/err")"
  fi
}

expect_refused "the 64-bit example host" "not a DLL for this 64-bit host" \
  in_prefix "$b64" win64 "" "$b64/src/host.exe" "$sample" "$b32/src/dedofields.dll"
expect_refused "the 32-bit example host" "not a DLL for this 32-bit host" \
  in_prefix "$b32" win32 "" "$b32/src/host.exe" "$sample" "$b64/src/dedofields.dll"
expect_refused "the 64-bit reference host" "a 32-bit x86 DLL, and this host is 64-bit x86-64" \
  in_prefix "$b64" win64 "$b32/src/dedofields.dll" "$b64/tests/dedo_tests.exe" --gtest_filter=WindowsHeap.*
expect_refused "the 32-bit reference host" "a 64-bit x86-64 DLL, and this host is 32-bit x86" \
  in_prefix "$b32" win32 "$b64/src/dedofields.dll" "$b32/tests/dedo_tests.exe" --gtest_filter=WindowsHeap.*
exit $status
