#!/bin/sh
# Runs a built examples/host.c on every sample document in examples/ and
# compares what it prints with tests/install/NAME.host.expected, which is
# what the Linux host prints: the Windows build runs the same check on its
# own host under Wine.
#   check_host.sh LIBRARY|- COMMAND...   (- : the host's default library;
#                                         COMMAND: the host, after any emulator)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../examples
library=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # COMMAND...: the host on $sample
  if [ "$library" = - ]; then "$@" "$sample"; else "$@" "$sample" "$library"; fi
}
status=0
for sample in "$samples"/*.dedo; do
  name=$(basename "$sample" .dedo)
  if ! run "$@" >"$tmp/out" 2>"$tmp/err"; then
    echo "$name: the host failed: $(cat "$tmp/err")"
    status=1
    continue
  fi
  if cmp -s "$here/$name.host.expected" "$tmp/out"; then
    echo "$name: ok"
  else
    echo "$name: the host printed something else:"
    diff -u "$here/$name.host.expected" "$tmp/out" || true
    status=1
  fi
done
exit $status
