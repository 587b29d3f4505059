#!/usr/bin/env bash
# Builds the library and the dedo tool if needed and shows a sample message
# with "dedo show" (or the files given).  The build goes under build/ (or
# $DEDO_BUILD_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
root=${DEDO_BUILD_ROOT:-build}
cmake -S . -B "$root/native" -G Ninja >/dev/null
cmake --build "$root/native" --target dedo dedofields >/dev/null
exec "$root/native/tool/dedo/dedo" show "${@:-examples/message.dedo}"
