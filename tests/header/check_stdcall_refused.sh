#!/bin/sh
# A __stdcall routine given to a typed routine cast is a compile error, in C
# with -Werror=incompatible-pointer-types and in C++ by itself; the same
# routine with the header's convention compiles, and so does the trap
# through the unchecked DEDO_AS_ROUTINE.
#   check_stdcall_refused.sh CC CXX INCLUDE_DIR SOURCE
set -eu
cc=$1 cxx=$2 inc=$3 src=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
warn="-Wall -Wextra -Werror"
status=0

compile() {  # compiler, language, extra flags...
  c=$1 lang=$2; shift 2
  "$c" -x "$lang" -c $warn -I"$inc" "$@" "$src" -o "$tmp/out.o" >"$tmp/log" 2>&1
}
expect_ok() {  # what, compile arguments...
  what=$1; shift
  if ! compile "$@"; then echo "FAIL: $what does not compile:"; cat "$tmp/log"; status=1; fi
}
expect_refused() {  # what, diagnostic pattern, compile arguments...
  what=$1 pattern=$2; shift 2
  if compile "$@"; then
    echo "FAIL: $what compiled"; status=1
  elif ! grep -Eq "$pattern" "$tmp/log"; then
    echo "FAIL: $what failed for another reason:"; cat "$tmp/log"; status=1
  else
    echo "ok: $what refused: $(grep -Em1 "$pattern" "$tmp/log")"
  fi
}

expect_ok "a cdecl routine in C" "$cc" c -Werror=incompatible-pointer-types
expect_ok "a cdecl routine in C++" "$cxx" c++
expect_refused "a __stdcall routine in C" "incompatible pointer type" \
  "$cc" c -Werror=incompatible-pointer-types -DROUTINE_TRAP
expect_refused "a __stdcall routine in C++" "invalid conversion|cannot convert" "$cxx" c++ -DROUTINE_TRAP
expect_ok "a __stdcall routine through DEDO_AS_ROUTINE" "$cc" c -DROUTINE_TRAP -DUNCHECKED
exit $status
