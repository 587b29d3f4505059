#!/bin/sh
# Checks a built filter library: it exports exactly the 20 entry points and
# needs nothing at run time but the C library.
set -eu
lib=$1
expected="VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionDataFunc
VwLocalDown VwLocalUp VwSetData VwSetSectionDataFunc VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen
VwStreamRead VwStreamReadRecord VwStreamSeek VwStreamSection VwStreamTell"
expected=$(echo $expected | tr ' ' '\n' | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiV]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$actual" != "$expected" ]; then
  echo "export list differs from the 20 entry points:"
  echo "$actual" | diff - /dev/fd/3 3<<E || true
$expected
E
  exit 1
fi
needed=$(readelf -d "$lib" | awk '/NEEDED/ {gsub(/[\[\]]/, "", $5); print $5}')
for n in $needed; do
  case "$n" in
    libc.so.*) ;;
    *) echo "needs $n at run time; only the C library is allowed"; exit 1 ;;
  esac
done
echo "exports: 20 entry points; needs: $(echo $needed)"
