#!/bin/sh
# Checks a built filter DLL: a PE image of the word size asked for (32:
# PE32 for x86, 64: PE32+ for x86-64) that exports exactly the 20 entry
# points by their plain names, the four no-op names at one address, and
# imports from the system's own DLLs only (no C++ or GCC runtime DLLs that a
# host would have to ship beside it).
#   check_dll.sh OBJDUMP DLL 32|64
set -eu
objdump=$1
dll=$2
bits=$3
dump=$("$objdump" -p "$dll")

case $bits in
  32) magic=010b format=pei-i386 what="32-bit x86 (PE32)" ;;
  64) magic=020b format=pei-x86-64 what="64-bit x86-64 (PE32+)" ;;
  *) echo "check_dll.sh: word size 32 or 64, not $bits"; exit 2 ;;
esac
if ! echo "$dump" | grep -q "Magic[[:space:]]*$magic" || ! echo "$dump" | grep -q "file format $format\$"; then
  echo "$dll is not a $what image: $(echo "$dump" | grep -m1 'file format')"
  exit 1
fi

expected="VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionDataFunc
VwLocalDown VwLocalUp VwSetData VwSetSectionDataFunc VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen
VwStreamRead VwStreamReadRecord VwStreamSeek VwStreamSection VwStreamTell"
expected=$(echo $expected | tr ' ' '\n' | sort)

# "name address" for every exported name: the name table gives each name's
# index into the address table.
exports=$(echo "$dump" | awk '
  /^Export Address Table --/ { part = "addr"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { part = "name"; next }
  /^$/ { part = "" }
  part == "addr" && /Export RVA/ { i = $0; sub(/^[^[]*\[ */, "", i); sub(/\].*/, "", i); addr[i] = $(NF - 2) }
  part == "name" && /^[[:space:]]*\[/ { i = $0; sub(/^[^[]*\[ */, "", i); sub(/\].*/, "", i); print $NF, addr[i] }
' | sort)
actual=$(echo "$exports" | awk '{print $1}')
if [ "$actual" != "$expected" ]; then
  echo "export list differs from the 20 entry points:"
  echo "$actual" | diff - /dev/fd/3 3<<E || true
$expected
E
  exit 1
fi

noop=$(echo "$exports" | awk '$1 ~ /^(VwDoSpecial|VwGetSectionDataFunc|VwSetSectionDataFunc|VwStreamReadRecord)$/ {print $2}' | sort -u)
if [ "$(echo "$noop" | wc -l)" -ne 1 ]; then
  echo "the four no-op names lead to different addresses: $(echo $noop)"
  exit 1
fi

imports=$(echo "$dump" | awk '/DLL Name:/ {print $3}')
for d in $imports; do
  case "$(echo "$d" | tr 'A-Z' 'a-z')" in
    kernel32.dll | msvcrt.dll | ntdll.dll | kernelbase.dll | advapi32.dll | user32.dll) ;;
    *) echo "imports from $d; only the system's own DLLs are allowed"; exit 1 ;;
  esac
done
echo "$what; exports: 20 entry points (no-op at RVA $noop); imports: $(echo $imports)"
