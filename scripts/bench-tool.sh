#!/usr/bin/env bash
# The dedo tool's figures for README.md, beside the filter's: throughput of
# dedo json, dedo text and dedo html on one core and instructions per input byte, -j
# over 2,000 files, peak memory as documents grow from 1 MiB to 4 GiB - 1
# and with 10 million fields (records, by_keyword and a CSV table), and the
# JSON writer against the libraries.
# Called by scripts/bench.sh with its build tree; run alone it builds one.
#
#   scripts/bench-tool.sh [BENCH_BUILD] [--update-readme]
#
#   DEDO_BENCH_MB    document size for throughput, MiB (32)
#   DEDO_BENCH_REPS  repetitions; the fastest counts (7)
#   DEDO_CG_MB       document size under callgrind, MiB (4)
#   DEDO_GROWTH_MAX  the largest growth step, MiB (4096, taken as 4 GiB - 1 byte)
#   DEDO_BENCH_TMP   where the large documents go (the build tree's results)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-${DEDO_BUILD_ROOT:-build}/bench}
update=0
[ "${2:-}" = "--update-readme" ] && update=1
mb=${DEDO_BENCH_MB:-32}
reps=${DEDO_BENCH_REPS:-7}
cgmb=${DEDO_CG_MB:-4}
growth_max=${DEDO_GROWTH_MAX:-4096}
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -x "$dir/bench/bench_perf" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEDO_BUILD_BENCH=ON -DDEDO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j "$jobs" --target bench_perf bench_perf_loaded bench_json dedo >/dev/null
bench=$dir/bench/bench_perf
dedo=$dir/tool/dedo/dedo
out=$dir/results
tmp=${DEDO_BENCH_TMP:-$out/tool}
mkdir -p "$out" "$tmp"
trap 'rm -rf "$tmp/growth.dedo" "$tmp/fields.dedo" "$tmp/corpus" "$tmp/corpus.dedo"' EXIT

# The filter's instructions per byte from scripts/bench.sh (else counted
# here); its rate is measured here, beside the tool's, since the machine's
# other work moves both.
declare -A FR FI
if [ -s "$out/filter.txt" ]; then
  while read -r k r i; do FI[$k]=$i; done <"$out/filter.txt"
fi

cpu() {  # the least user + system time of reps runs of a command, seconds
  local best=1e9 t
  TIMEFORMAT='%U %S'
  for ((n = 0; n < reps; n++)); do
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
  done
  echo "$best"
}
wall() {  # the least elapsed time of three runs, seconds
  local best=1e9 t
  TIMEFORMAT='%R'
  for n in 1 2 3; do
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1)
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
  done
  echo "$best"
}
peak() {  # peak resident set of one run, MiB; and its CPU seconds
  /usr/bin/time -f '%M %U %S' -o "$tmp/time.txt" "$@" >/dev/null 2>&1
  awk '{printf "%.1f %.2f", $1 / 1024, $2 + $3}' "$tmp/time.txt"
}
irb() {  # instructions per input byte under callgrind: file, command...
  local f=$1 bytes
  shift
  bytes=$(stat -c %s "$f")
  valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" "$@" "$f" >/dev/null 2>&1
  awk -v b="$bytes" '/^summary:/ {printf "%.1f", $2 / b}' "$tmp/callgrind.out"
}
rate() { awk -v b="$1" -v t="$2" 'BEGIN {if (t < 0.05) print "-"; else printf "%.0f", b / t / 1e6}'; }

kinds=(text field utf8)
echo "== dedo: throughput on $mb MiB documents, fastest of $reps" >&2
declare -A TR TI
for k in "${kinds[@]}"; do
  doc=$tmp/$k-$mb.dedo
  cg=$tmp/$k-$cgmb.dedo
  [ -s "$doc" ] || "$bench" --write="$k" --mb="$mb" >"$doc"
  [ -s "$cg" ] || "$bench" --write="$k" --mb="$cgmb" >"$cg"
  bytes=$(stat -c %s "$doc")
  # One run of each in turn, the fastest of each kept, so that the other
  # work on the machine weighs on the filter and the tool alike.
  declare -A best=()
  for ((n = 0; n < reps; n++)); do
    t=$(DEDO_BENCH_MB=$mb "$bench" --benchmark_filter="^job/$k/filter$" --benchmark_format=json 2>/dev/null |
      jq -r '[.benchmarks[] | select(.run_type == "iteration")][0] | .cpu_time / 1000')
    best[filter]=$(awk -v a="${best[filter]:-1e9}" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
    for c in json text "json --no-text" html; do
      # shellcheck disable=SC2086
      t=$(reps=1 cpu "$dedo" $c --quiet "$doc")
      best[$c]=$(awk -v a="${best[$c]:-1e9}" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
    done
  done
  FR[$k]=$(rate "$bytes" "${best[filter]}")
  for c in json text "json --no-text" html; do
    TR[$k/$c]=$(rate "$bytes" "${best[$c]}")
    # shellcheck disable=SC2086
    TI[$k/$c]=$(irb "$cg" "$dedo" $c --quiet)
  done
  if [ -z "${FI[$k]:-}" ]; then
    FI[$k]=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/cg.filter" \
      "$bench" --run="$k/filter" --mb="$cgmb" 2>/dev/null | awk '{print $2}' |
      xargs -I{} awk -v b={} '/^summary:/ {printf "%.1f", $2 / b}' "$tmp/cg.filter")
  fi
done

echo "== dedo json -r -j N over 2,000 files" >&2
"$bench" --write=text --mb=200 >"$tmp/corpus.dedo"
mkdir -p "$tmp/corpus"
(cd "$tmp/corpus" && split -a 4 -d -n 2000 ../corpus.dedo doc.)
corpus_bytes=$(stat -c %s "$tmp/corpus.dedo")
rm -f "$tmp/corpus.dedo"
counts=(1 2 4 8)
[ "$jobs" -gt 8 ] && counts+=("$jobs")
declare -A JW JM
for j in "${counts[@]}"; do
  JW[$j]=$(wall "$dedo" json --quiet -r -j "$j" "$tmp/corpus")
  JM[$j]=$(peak "$dedo" json --quiet -r -j "$j" "$tmp/corpus" | awk '{print $1}')
done

echo "== dedo: peak memory as the document grows, to 4 GiB - 1" >&2
growth=()
steps=()
for m in 1 16 256 1024; do [ "$m" -lt "$growth_max" ] && steps+=("$m"); done
steps+=("$growth_max")
for m in "${steps[@]}"; do
  "$bench" --write=text --mb="$m" >"$tmp/growth.dedo"
  [ "$m" -ge 4096 ] && truncate -s 4294967295 "$tmp/growth.dedo"
  size=$(stat -c %s "$tmp/growth.dedo")
  line="$m"
  for c in json text "json -j 4"; do
    # shellcheck disable=SC2086
    read -r rss secs <<<"$(peak "$dedo" $c --quiet "$tmp/growth.dedo")"
    line="$line $rss $(rate "$size" "$secs")"
  done
  growth+=("$line")
done
rm -f "$tmp/growth.dedo"

echo "== dedo: 10 million fields" >&2
head -n 10000000 < <(yes '<begin_tag type="MAIL_SUBJECT"/>re: invoice<end_tag/>') >"$tmp/fields.dedo"
fields_mb=$(awk -v b="$(stat -c %s "$tmp/fields.dedo")" 'BEGIN {printf "%.0f", b / 1048576}')
read -r fields_rss fields_cpu <<<"$(peak "$dedo" json --quiet "$tmp/fields.dedo")"
read -r fields_rss_nt fields_cpu_nt <<<"$(peak "$dedo" json --quiet --no-text "$tmp/fields.dedo")"
read -r fields_rss_bk fields_cpu_bk <<<"$(peak "$dedo" json --quiet --by-keyword "$tmp/fields.dedo")"
read -r fields_rss_csv fields_cpu_csv <<<"$(peak "$dedo" json --quiet --format csv "$tmp/fields.dedo")"
rm -f "$tmp/fields.dedo"

echo "== JSON strings and numbers: the host's writer, nlohmann-json, {fmt}" >&2
"$dir/bench/bench_json" --benchmark_repetitions=3 --benchmark_format=json >"$tmp/json.json" 2>/dev/null
jrate() { jq -r --arg n "$1" '[.benchmarks[] | select(.run_type == "iteration" and .run_name == $n)]
  | map(.bytes_per_second // .items_per_second) | max / 1e6 | round' "$tmp/json.json"; }

num() { awk -v a="$1" 'BEGIN {printf "%.0f", a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
{
  echo "<!-- tool:begin -->"
  echo "\`dedo\` on one core (MB/s of input, 10^6 bytes per second of CPU time, fastest of"
  echo "$reps runs on $mb MiB documents, output to /dev/null) and instructions per input byte"
  echo "(callgrind, $cgmb MiB, the whole run), beside the filter alone:"
  echo
  echo "| document | filter | dedo json | dedo text | dedo json --no-text | dedo html | json / filter | text / filter | html / filter | instr./byte: filter | json | text | json --no-text | html |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for k in "${kinds[@]}"; do
    echo "| $k | $(num "${FR[$k]}") | ${TR[$k/json]} | ${TR[$k/text]} | ${TR[$k/json --no-text]} | ${TR[$k/html]} |" \
      "$(ratio "${TR[$k/json]}" "${FR[$k]}") | $(ratio "${TR[$k/text]}" "${FR[$k]}") | $(ratio "${TR[$k/html]}" "${FR[$k]}") |" \
      "${FI[$k]} | ${TI[$k/json]} | ${TI[$k/text]} | ${TI[$k/json --no-text]} | ${TI[$k/html]} |"
  done
  echo
  echo "\`dedo json -r -j N\` over 2,000 files of text-heavy mail ($(num "$(awk -v b="$corpus_bytes" 'BEGIN {print b / 1e6}')") MB; elapsed time, fastest of 3):"
  echo
  echo "| -j | seconds | MB/s | speed-up | peak RSS (MiB) |"
  echo "|---:|---:|---:|---:|---:|"
  for j in "${counts[@]}"; do
    echo "| $j | ${JW[$j]} | $(rate "$corpus_bytes" "${JW[$j]}") | $(ratio "${JW[1]}" "${JW[$j]}") | ${JM[$j]} |"
  done
  echo
  echo "Peak resident memory (MiB) and MB/s of CPU time as one document of text-heavy mail grows"
  echo "(the last step is 4 GiB - 1 byte, the largest the filter can address):"
  echo
  echo "| size (MiB) | json: peak RSS | MB/s | text: peak RSS | MB/s | json -j 4: peak RSS | MB/s |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for g in "${growth[@]}"; do
    read -r m a b c d e f <<<"$g"
    [ "$m" -ge 4096 ] && m="4096 - 1 B"
    echo "| $m | $a | $b | $c | $d | $e | $f |"
  done
  echo
  echo "A document of 10,000,000 fields ($fields_mb MiB): \`dedo json\` peaks at $fields_rss MiB"
  echo "($fields_cpu s), \`dedo json --no-text\` at $fields_rss_nt MiB ($fields_cpu_nt s),"
  echo "\`dedo json --by-keyword\` at $fields_rss_bk MiB ($fields_cpu_bk s) and \`dedo json --format csv\`"
  echo "(\`--fields all\`, its rows kept until the end) at $fields_rss_csv MiB ($fields_cpu_csv s)."
  echo
  echo "The record's strings and numbers (MB/s of text, millions of numbers per second;"
  echo "\`bench/bench_json\`): the host's escaper $(jrate escape/text/host) on text-heavy and"
  echo "$(jrate escape/field/host) on field-heavy text, nlohmann-json's serializer $(jrate escape/text/nlohmann)"
  echo "and $(jrate escape/field/nlohmann), {fmt}'s \`{:?}\` (which is not JSON) $(jrate escape/text/fmt) and"
  echo "$(jrate escape/field/fmt); numbers: \`std::to_chars\` $(jrate numbers/to_chars), \`fmt::format_int\`"
  echo "$(jrate numbers/fmt), nlohmann-json $(jrate numbers/nlohmann)."
  echo "<!-- tool:end -->"
} >"$out/tool-table.md"

cat "$out/tool-table.md"
if [ "$update" = 1 ]; then
  awk -v table="$out/tool-table.md" '
    /<!-- tool:begin -->/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- tool:end -->/ { skip = 0; next }
    !skip { print }' README.md >"$out/README.tool.md"
  cp "$out/README.tool.md" README.md
fi
