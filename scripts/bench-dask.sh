#!/usr/bin/env bash
# The scale-out figures of README.md: dedofields.dask on local clusters of
# 1, 2, 4 and 8 workers against `dedo json -r -j N` over one generated
# archive (python/bench/bench_dask.py), in the Release tree of
# scripts/bench.sh.  With --update-readme the table also replaces the one
# between the perf-dask markers in README.md.
#
#   DEDO_DASK_MB     size of the archive, MiB (256)
#   DEDO_DASK_FILES  messages in it (16000)
#   DEDO_DASK_REPS   runs of each; the fastest counts (3)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

update=0
[ "${1:-}" = "--update-readme" ] && update=1

root=${DEDO_BUILD_ROOT:-build}
dir=$root/bench
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target bench_perf dedo dedo_python >/dev/null
dedo=$(find "$dir/tool/dedo" "$dir/host" -maxdepth 1 -name dedo -type f 2>/dev/null | head -1)
out=$dir/results
mkdir -p "$out"

echo "== dedofields.dask: 1, 2, 4 and 8 workers against dedo json -j N" >&2
{
  echo "<!-- perf-dask:begin -->"
  /usr/bin/python3 python/bench/bench_dask.py "$dir" "$dedo" "$out" "${DEDO_DASK_MB:-256}" \
    "${DEDO_DASK_FILES:-16000}" "${DEDO_DASK_REPS:-3}"
  echo "<!-- perf-dask:end -->"
} >"$out/dask.md"

cat "$out/dask.md"
if [ "$update" = 1 ]; then
  awk -v table="$out/dask.md" '
    /<!-- perf-dask:begin -->/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- perf-dask:end -->/ { skip = 0; next }
    !skip { print }' README.md >"$out/README.dask.md"
  cp "$out/README.dask.md" README.md
fi
