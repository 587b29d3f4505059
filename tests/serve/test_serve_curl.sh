#!/usr/bin/env bash
# dedo serve from curl: the record of examples/message.dedo is dedo json's
# but for file and mtime, the text is dedo text's, a bad option is a 400
# naming it, and SIGTERM ends the server with status 0.  The server listens
# on 127.0.0.1 on a port it chooses and is stopped here.
set -euo pipefail
tool=${DEDO_TOOL:?} lib=${DEDO_LIBRARY:?} src=${DEDO_SOURCE_DIR:?}
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$tool" serve --listen 127.0.0.1:0 --lib "$lib" --jobs 2 2>"$work/log" &
pid=$!
port=
for _ in $(seq 200); do
  port=$(grep -o '"address":"127\.0\.0\.1:[0-9]*"' "$work/log" | grep -o '[0-9]*"$' | tr -d '"' || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the server did not start"; cat "$work/log"; exit 1; }
url=http://127.0.0.1:$port
doc=$src/examples/message.dedo

curl -sS --max-time 20 -T "$doc" "$url/json" >"$work/served.json"
"$tool" json --lib "$lib" "$doc" | jq -S 'del(.file, .mtime)' >"$work/want.json"
jq -S . "$work/served.json" | diff -u "$work/want.json" - || { echo "FAIL: /json is not dedo json's record"; exit 1; }

curl -sS --max-time 20 --data-binary @"$doc" "$url/text" >"$work/served.txt"
"$tool" text --lib "$lib" "$doc" | cmp - "$work/served.txt" || { echo "FAIL: /text is not dedo text's text"; exit 1; }

code=$(curl -sS --max-time 20 -o "$work/bad.json" -w '%{http_code}' -T "$doc" "$url/json?max_fields=lots")
[ "$code" = 400 ] || { echo "FAIL: a bad option gave $code"; exit 1; }
[ "$(jq -r .error.parameter "$work/bad.json")" = max_fields ] || { echo "FAIL: the error names no parameter"; exit 1; }

[ "$(curl -sS --max-time 20 "$url/health" | jq -r .status)" = ready ] || { echo "FAIL: not ready"; exit 1; }

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" = 0 ] || { echo "FAIL: exit status $rc after SIGTERM"; cat "$work/log"; exit 1; }
echo "dedo serve from curl: ok"
