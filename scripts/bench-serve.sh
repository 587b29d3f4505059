#!/usr/bin/env bash
# dedo serve's figures for README.md (bench/bench_serve.py): documents per
# second on 17 kB messages from N = 1, 4 and 8 keep-alive clients (our
# bench/serve_client, and wrk beside it) against dedo json -j N on the same
# files, with p50 and p99 latency; the
# resident memory of a 100,000-request soak; bytes per second on one large
# document against dedo json.  Called by scripts/bench.sh with its build
# tree; run alone it builds one.
#
#   scripts/bench-serve.sh [BENCH_BUILD] [--update-readme]
#
#   DEDO_SERVE_FILES     messages (4000)
#   DEDO_SERVE_SECONDS   seconds of each client's run (5)
#   DEDO_SERVE_SOAK      requests of the soak (100000)
#   DEDO_SERVE_LARGE_MB  the large document, MiB (256)
#   DEDO_SERVE_REPS      runs of each figure; the best counts (3)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/packages.sh
ensure_packages bench-serve wrk curl || { echo "bench-serve: missing packages: ${missing[*]}" >&2; exit 1; }

dir=${1:-${DEDO_BUILD_ROOT:-build}/bench}
update=0
[ "${2:-}" = "--update-readme" ] && update=1
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -x "$dir/bench/bench_perf" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j "$jobs" --target bench_perf serve_client dedo >/dev/null
out=$dir/results
mkdir -p "$out"

echo "== dedo serve: 1, 4 and 8 clients (serve_client and wrk), a soak, one large document" >&2
{
  echo "<!-- serve-perf:begin -->"
  /usr/bin/python3 bench/bench_serve.py "$dir/bench/bench_perf" "$dir/bench/serve_client" "$dir/tool/dedo/dedo" "$out" \
    "${DEDO_SERVE_FILES:-4000}" "${DEDO_SERVE_SECONDS:-5}" "${DEDO_SERVE_SOAK:-100000}" \
    "${DEDO_SERVE_LARGE_MB:-256}" "${DEDO_SERVE_REPS:-3}"
  echo "<!-- serve-perf:end -->"
} >"$out/serve.md"
cat "$out/serve.md"
if [ "$update" = 1 ]; then
  awk -v table="$out/serve.md" -v begin="<!-- serve-perf:begin -->" -v end="<!-- serve-perf:end -->" '
    $0 == begin { while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' README.md >"$out/README.serve.md"
  cp "$out/README.serve.md" README.md
fi
