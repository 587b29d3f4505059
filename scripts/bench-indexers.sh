#!/usr/bin/env bash
# The indexers' figures for README.md: documents per second of
# python3 -m dedofields.xapian over a tree of generated messages
# (tests/indexers/make_corpus.py), beside dedo json -r -j N over the same
# tree on the same cores, in one run, and omindex with dedo html as its
# filter.  Called by scripts/bench.sh with its build tree; run alone it
# builds one.  Needs python3-xapian and xapian-omega.
#
#   scripts/bench-indexers.sh [BENCH_BUILD]
#
#   DEDO_INDEX_FILES  messages in the tree (5000)
#   DEDO_INDEX_RUNS   runs of each, taken in turns (5)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-${DEDO_BUILD_ROOT:-build}/bench}
files=${DEDO_INDEX_FILES:-5000}
jobs=$(nproc 2>/dev/null || echo 2)
python=/usr/bin/python3

if [ ! -x "$dir/tool/dedo/dedo" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j "$jobs" --target dedo dedo_python >/dev/null
dedo=$(realpath "$dir/tool/dedo/dedo")
out=$dir/results
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PYTHONPATH=$(realpath "$dir/python")

echo "== indexers: $files messages" >&2
"$python" tests/indexers/make_corpus.py "$tmp/tree" "$files"
rm "$tmp/tree/manifest.json"
bytes=$(du -sb "$tmp/tree" | cut -f1)

# The package's bytecode compiled, as an installed package has it (the
# environment may keep Python from writing it).
"$python" -m compileall -q "$PYTHONPATH/dedofields" >/dev/null

least() { awk -v a="$1" -v b="$2" 'BEGIN {print (b < a) ? b : a}'; }
took() {  # elapsed seconds of a command, its output dropped
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
# Runs taken in turns (the machine may be shared): dedo json, a new
# database, the same again with nothing changed; the fastest of each.
runs=${DEDO_INDEX_RUNS:-5}
json=1e9 xap=1e9 again=1e9
for ((n = 0; n < runs; n++)); do
  json=$(least "$json" "$(took "$dedo" json -r -j "$jobs" --quiet "$tmp/tree")")
  rm -rf "$tmp/db"
  xap=$(least "$xap" "$(took "$python" -m dedofields.xapian -q "$tmp/db" "$tmp/tree")")
  again=$(least "$again" "$(took "$python" -m dedofields.xapian -q "$tmp/db" "$tmp/tree")")
done
printf 'text/x-dedo-fields,html:%s html --quiet\n' "$dedo" >"$tmp/filters"
# A process per file: one run.
om=$(took omindex --db "$tmp/om" --url / -M dedo:text/x-dedo-fields \
  -M fields:text/x-dedo-fields --read-filters "$tmp/filters" "$tmp/tree")

dps() { awk -v n="$files" -v t="$1" 'BEGIN {printf "%.0f", n / t}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
{
  echo "<!-- indexers-perf:begin -->"
  echo "$files generated messages ($(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1e6}') MB, tests/indexers/make_corpus.py) on $jobs cores, elapsed"
  echo "time, fastest of $runs taken in turns (omindex: one run):"
  echo
  echo "| | seconds | documents/s | against dedo json |"
  echo "|---|---:|---:|---:|"
  echo "| \`dedo json -r -j $jobs\` | $json | $(dps "$json") | 1.00 |"
  echo "| \`python3 -m dedofields.xapian\`, a new database | $xap | $(dps "$xap") | $(ratio "$json" "$xap") |"
  echo "| the same again, nothing changed | $again | $(dps "$again") | $(ratio "$json" "$again") |"
  echo "| \`omindex\` with \`dedo html\` | $om | $(dps "$om") | $(ratio "$json" "$om") |"
  echo "<!-- indexers-perf:end -->"
} >"$out/indexers.md"
cat "$out/indexers.md"
