#!/usr/bin/env bash
# The figures of README.md's Performance section.  Builds the benchmarks in
# Release into their own tree ($DEDO_BUILD_ROOT/bench, build/bench by
# default), checks that every contender makes the filter's calls, runs the
# throughput and growth benchmarks, counts instructions per input byte
# under callgrind, the dedo tool's figures (scripts/bench-tool.sh), the
# Python package against the tool and dedofields.dask against `dedo json
# -j N`, dedofields.xapian and omindex with dedo html against dedo json
# (scripts/bench-indexers.sh), dedo serve against dedo json
# (scripts/bench-serve.sh), and
# prints the tables in Markdown.  With --update-readme the tables
# also replace the ones between the markers in README.md.
#
#   DEDO_BENCH_MB   document size for throughput, MiB (32)
#   DEDO_BENCH_REPS repetitions per benchmark; the fastest counts (7)
#   DEDO_CG_MB      document size under callgrind, MiB (4)
#   DEDO_DASK_MB, DEDO_DASK_FILES, DEDO_DASK_REPS
#                   the archive of the dedofields.dask runs: MiB (256),
#                   messages (16000), runs of each (5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

update=0
[ "${1:-}" = "--update-readme" ] && update=1

root=${DEDO_BUILD_ROOT:-build}
dir=$root/bench
mb=${DEDO_BENCH_MB:-32}
reps=${DEDO_BENCH_REPS:-7}
cgmb=${DEDO_CG_MB:-4}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target bench_perf bench_perf_loaded dedo >/dev/null
bench=$dir/bench/bench_perf
dedo=$dir/tool/dedo/dedo
out=$dir/results
mkdir -p "$out"

echo "== contenders agree" >&2
"$bench" --check >"$out/check.txt" || { cat "$out/check.txt" >&2; exit 1; }

kinds=(text field utf8 astral)
contenders=(filter limit expat libxml2)

echo "== throughput: $mb MiB documents, fastest of $reps" >&2
DEDO_BENCH_MB=$mb "$bench" --benchmark_filter='^job/' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_out="$out/jobs.json" \
  --benchmark_out_format=json >/dev/null 2>&1
# MB/s (10^6 bytes) from the least CPU time of the repetitions.
rate() {  # kind contender
  jq -r --arg n "job/$1/$2" '[.benchmarks[] | select(.run_type == "iteration" and .run_name == $n)]
    | (map(.cpu_time) | min) as $t | .[0].doc_bytes / ($t / 1000) / 1e6' "$out/jobs.json"
}

echo "== instructions per byte: $cgmb MiB documents under callgrind" >&2
irb() {  # kind contender
  local f="$out/callgrind.$1.$2" bytes
  bytes=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$f" \
    "$bench" --run="$1/$2" --mb="$cgmb" 2>/dev/null | awk '{print $2}')
  awk -v b="$bytes" '/^summary:/ {printf "%.1f", $2 / b}' "$f"
}

declare -A R I
for k in "${kinds[@]}"; do
  for c in "${contenders[@]}"; do
    R[$k/$c]=$(rate "$k" "$c")
    I[$k/$c]=$(irb "$k" "$c")
  done
  R[$k/limit-in-host]=$(rate "$k" limit-in-host)
done

echo "== growth: 1 MiB to 256 MiB" >&2
"$bench" --benchmark_filter='^growth/' --benchmark_repetitions=3 --benchmark_out="$out/growth.json" \
  --benchmark_out_format=json >/dev/null 2>&1

# The filter's figures, for the tool's section (scripts/bench-tool.sh).
for k in "${kinds[@]}"; do echo "$k ${R[$k/filter]} ${I[$k/filter]}"; done >"$out/filter.txt"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
num() { awk -v a="$1" 'BEGIN {printf "%.0f", a}'; }

{
  echo "<!-- perf:begin -->"
  echo "Throughput (MB/s, 10^6 bytes per second of CPU time, fastest of $reps runs on"
  echo "$mb MiB documents) and instructions per input byte (callgrind, $cgmb MiB):"
  echo
  echo "| document | filter | limit | expat | libxml2 | filter / limit | filter / expat | filter / libxml2 | instr./byte: filter | limit | expat | libxml2 |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for k in "${kinds[@]}"; do
    f=${R[$k/filter]}
    echo "| $k | $(num "$f") | $(num "${R[$k/limit]}") | $(num "${R[$k/expat]}") | $(num "${R[$k/libxml2]}") |" \
      "$(ratio "$f" "${R[$k/limit]}") | $(ratio "$f" "${R[$k/expat]}") | $(ratio "$f" "${R[$k/libxml2]}") |" \
      "${I[$k/filter]} | ${I[$k/limit]} | ${I[$k/expat]} | ${I[$k/libxml2]} |"
  done
  echo
  echo "The limit loop compiled into the benchmark program itself, where its calls stay"
  echo "inside one program, runs at $(num "${R[text/limit-in-host]}"), $(num "${R[field/limit-in-host]}"), $(num "${R[utf8/limit-in-host]}") and $(num "${R[astral/limit-in-host]}") MB/s."
  echo
  echo "Growth (the filter alone, 1 MiB of messages served again and again; fastest of 3):"
  echo
  echo "| document | size (MiB) | time (ms) | MB/s | heap in use while reading (bytes) | peak RSS (MiB) |"
  echo "|---|---:|---:|---:|---:|---:|"
  jq -r '[.benchmarks[] | select(.run_type == "iteration" and (.run_name | test("^growth/[a-z0-9]+/[0-9]+$")))]
    | group_by(.run_name) | map(min_by(.cpu_time)) | sort_by(.family_index, .per_family_instance_index) | .[]
    | (.run_name | split("/")) as $n
    | "| \($n[1]) | \($n[2]) | \(.cpu_time | . * 10 | round / 10) | \(.bytes_per_second / 1e6 | round) | \(.heap_during_read) | \(.peak_rss_MiB | . * 10 | round / 10) |"' \
    "$out/growth.json"
  echo "<!-- perf:end -->"
} >"$out/table.md"

# Replaces README.md's lines between <!-- NAME:begin --> and <!-- NAME:end -->
# with the table, which holds both markers.
update_readme() {  # name table
  awk -v table="$2" -v begin="<!-- $1:begin -->" -v end="<!-- $1:end -->" '
    $0 == begin { while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' README.md >"$out/README.md"
  cp "$out/README.md" README.md
}

cat "$out/table.md"
[ "$update" = 1 ] && update_readme perf "$out/table.md"

# The dedo tool beside the filter: throughput, -j, memory as documents grow.
scripts/bench-tool.sh "$dir"
[ "$update" = 1 ] && update_readme tool "$out/tool-table.md"

# The Python package against the tool: read() against the tool's reader
# in-process, read_many(jobs=N) against dedo json -r -j N.
echo "== python: read() and read_many() against the tool" >&2
cmake --build "$dir" -j "$jobs" --target dedo_python tool_rate >/dev/null
{
  echo "<!-- python-perf:begin -->"
  /usr/bin/python3 python/bench/bench_python.py "$dir" "$out" "$mb" "$reps"
  echo "<!-- python-perf:end -->"
} >"$out/python.md"
cat "$out/python.md"
[ "$update" = 1 ] && update_readme python-perf "$out/python.md"

# dedofields.dask on local clusters of 1, 2, 4 and 8 workers against
# dedo json -r -j N over one archive.
echo "== dedofields.dask: 1, 2, 4 and 8 workers against dedo json -j N" >&2
{
  echo "<!-- dask-perf:begin -->"
  /usr/bin/python3 python/bench/bench_dask.py "$dir" "$dedo" "$out" "${DEDO_DASK_MB:-256}" \
    "${DEDO_DASK_FILES:-16000}" "${DEDO_DASK_REPS:-5}"
  echo "<!-- dask-perf:end -->"
} >"$out/dask.md"
cat "$out/dask.md"
[ "$update" = 1 ] && update_readme dask-perf "$out/dask.md"

# dedofields.xapian and omindex with dedo html against dedo json -r -j N.
scripts/bench-indexers.sh "$dir"
[ "$update" = 1 ] && update_readme indexers-perf "$out/indexers.md"

# dedo serve against dedo json -j N: clients at 1, 4 and 8, a soak, one
# large document.
scripts/bench-serve.sh "$dir"
[ "$update" = 1 ] && update_readme serve-perf "$out/serve.md"
true
