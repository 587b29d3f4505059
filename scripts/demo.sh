#!/usr/bin/env bash
# Builds the library and the dedo tool if needed and shows a sample message.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native --target dedo >/dev/null
exec build/native/host/dedo show "${@:-examples/message.dedo}"
