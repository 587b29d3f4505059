#!/usr/bin/env bash
# The benchmark's own check, as a stage of the test command: builds the
# performance benchmark and has it confirm that the limit loop and the two
# XML parsers make exactly the filter's calls on every kind of document,
# so that the published comparison stays one of equal work.  The timing
# runs themselves are scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench-check}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== bench check"
cmake -S . -B "$dir" -G Ninja -DDEDO_WERROR=ON -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target bench_perf bench_perf_loaded
"$dir/bench/bench_perf" --check
