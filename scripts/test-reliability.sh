#!/usr/bin/env bash
# The reliability stages of the test command:
#   1. the whole test suite built with AddressSanitizer, LeakSanitizer and
#      UndefinedBehaviorSanitizer (native, gcc), run with leak detection,
#      and the Python package's tests on that build;
#   2. the i386 build's tests under valgrind memcheck: no errors, no
#      definite or indirect leaks;
#   3. the concurrency test built with ThreadSanitizer;
#   4. a short run of each fuzz target (scripts/fuzz.sh, 20 s each, side
#      by side).
# Build trees go under ROOT (asan, tsan, fuzz); the i386 build is the one
# in ROOT/i386 that scripts/test.sh has made (built here if it is missing).
# Installs valgrind and the 32-bit C library's debug symbols, which valgrind
# needs for the i386 loader, when run as root.
#
#   scripts/test-reliability.sh [ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-${DEDO_BUILD_ROOT:-build}}
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
stage() { echo "== $1 (at $((SECONDS - start)) s)"; }

. scripts/packages.sh
ensure_packages reliability valgrind libc6:i386 libc6-dbg:i386 || true

# Sanitizer builds: the runtime errors are what count here; warnings are
# held to -Werror by the plain builds (gcc's -Wmaybe-uninitialized gives
# false alarms under the sanitizers).
configure() {  # dir, sanitizer flags
  local flags="$2 -fno-omit-frame-pointer -O1 -Wno-maybe-uninitialized"
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" >/dev/null
}

stage "asan+ubsan"
configure "$root/asan" "-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake --build "$root/asan" -j "$jobs"
# The export check reads the built file, which here needs the sanitizer
# runtimes; the plain builds run it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/asan" --output-on-failure -j "$jobs" -E '^library_exports$'
# The Python package's tests on the sanitized module and filter, in an
# interpreter that loads the runtimes first (its own leaks at exit are not
# ours, so leak detection is off there).
if [ -d "$root/asan/python/dedofields" ]; then
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONPATH=$root/asan/python DEDO_TOOL=$root/asan/tool/dedo/dedo \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
fi

stage "valgrind (i386)"
if [ ${#missing[@]} -gt 0 ]; then
  echo "reliability: valgrind stage skipped, missing ${missing[*]} (run as root to install them)" >&2
else
  if [ ! -f "$root/i386/build.ninja" ]; then
    cmake -S . -B "$root/i386" -G Ninja -DDEDO_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake >/dev/null
  fi
  cmake --build "$root/i386" -j "$jobs" --target dedo_tests
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect "$root/i386/tests/dedo_tests" --gtest_brief=1
fi

stage "tsan"
configure "$root/tsan" "-fsanitize=thread"
cmake --build "$root/tsan" -j "$jobs" --target dedo_tests
TSAN_OPTIONS=halt_on_error=1 "$root/tsan/tests/dedo_tests" --gtest_filter='Concurrency.*:StopToken.*' --gtest_brief=1

stage "fuzz"
DEDO_BUILD_ROOT=$root scripts/fuzz.sh -t "${DEDO_FUZZ_SECONDS:-20}"

echo "== reliability stages passed in $((SECONDS - start)) s"
