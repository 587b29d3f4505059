#!/usr/bin/env bash
# Fuzzes the filter.  Builds the libFuzzer targets (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer) in $DEDO_BUILD_ROOT/fuzz, writes their
# seeds from examples/, and runs the targets side by side, each for SECONDS
# with its dictionary and options file (fuzz/<target>.options), WORKERS
# processes per target.  The corpus grows in $DEDO_BUILD_ROOT/fuzz-corpus/.
# An input that breaks a property is left in
# $DEDO_BUILD_ROOT/fuzz-artifacts/<target>/: keep it as a named case in
# fuzz/regressions/<target>/ and the test suite replays it from then on.
#
#   scripts/fuzz.sh [-t SECONDS] [-w WORKERS] [TARGET...]
#   (targets: document chunks session; default all, 20 seconds, 1 worker)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
workers=1
while getopts t:w: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) workers=$OPTARG ;;
    *) echo "usage: scripts/fuzz.sh [-t SECONDS] [-w WORKERS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(document chunks session)

root=${DEDO_BUILD_ROOT:-build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
build=$root/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang is needed (scripts/setup.sh installs it when run as root)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DDEDO_BUILD_FUZZERS=ON -DDEDO_BUILD_TESTS=OFF -DDEDO_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target dedo_fuzz_seeds "${targets[@]/#/fuzz_}"

rm -rf "$build/seeds"
"$build/fuzz/dedo_fuzz_seeds" "$build/seeds" examples/*.dedo

# key = value lines of an options file as libFuzzer flags; the dictionary
# is named relative to fuzz/.
options() {
  sed -n 's/^[[:space:]]*\([a-z_]*\)[[:space:]]*=[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*$/\1=\2/p' "$1" |
    while IFS='=' read -r key value; do
      [ "$key" = dict ] && value=$PWD/fuzz/$value
      echo "-$key=$value"
    done
}

declare -A pids
for t in "${targets[@]}"; do
  logs=$root/fuzz-logs/$t
  rm -rf "$logs" "$root/fuzz-artifacts/$t"
  mkdir -p "$root/fuzz-corpus/$t" "$root/fuzz-artifacts/$t" "$logs"
  inputs=("$root/fuzz-corpus/$t" "$build/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("$PWD/fuzz/regressions/$t")
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$root/fuzz-artifacts/$t/")
  mapfile -t -O ${#args[@]} args < <(options "fuzz/$t.options")
  [ "$workers" -gt 1 ] && args+=(-jobs="$workers" -workers="$workers")
  (cd "$logs" && exec "$build/fuzz/fuzz_$t" "${args[@]}" "${inputs[@]}" >"$logs/fuzz.log" 2>&1) &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if ! wait "${pids[$t]}"; then failed=1; fi
  logs=$root/fuzz-logs/$t
  # With several workers, each writes fuzz-N.log and fuzz.log repeats them.
  runlogs=("$logs"/fuzz-*.log)
  [ -e "${runlogs[0]}" ] || runlogs=("$logs/fuzz.log")
  runs=0
  for f in "${runlogs[@]}"; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$f" | tail -1 || true)
    runs=$((runs + ${n:-0}))
  done
  last=$(grep -h -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "${runlogs[@]}" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
  echo "fuzz $t: $runs runs in ${seconds}s x $workers${last:+, $last}, corpus $(ls "$root/fuzz-corpus/$t" | wc -l) inputs"
  if [ -n "$(ls -A "$root/fuzz-artifacts/$t")" ]; then
    failed=1
    grep -h -E 'property broken|ERROR|SUMMARY' "$logs"/*.log | head -5 >&2 || true
    echo "fuzz $t: failing inputs in $root/fuzz-artifacts/$t:" >&2
    ls "$root/fuzz-artifacts/$t" >&2
  fi
done
exit $failed
