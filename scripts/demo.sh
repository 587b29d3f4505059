#!/usr/bin/env bash
# Builds the library, the dedo tool and (where the build has it) the Python
# package if needed, and shows a sample message with "dedo show" (or the
# files given).  The build goes under build/ (or $DEDO_BUILD_ROOT); after
# it, PYTHONPATH=build/native/python imports the whole package, and
# cmake --install build/native finds everything it installs built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
root=${DEDO_BUILD_ROOT:-build}
cmake -S . -B "$root/native" -G Ninja >/dev/null
targets=(dedo dedofields)
grep -q '^DEDO_BUILD_PYTHON:BOOL=ON' "$root/native/CMakeCache.txt" && targets+=(dedo_python)
cmake --build "$root/native" --target "${targets[@]}" >/dev/null
exec "$root/native/tool/dedo/dedo" show "${@:-examples/message.dedo}"
