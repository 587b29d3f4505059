#!/usr/bin/env bash
# The search indexers users run, with the files a build installs: Recoll
# with a private configuration directory made from the shipped mimemap and
# mimeconf (and the directory to index); omindex with the shipped
# --read-filters line, searched with quest; and python3 -m
# dedofields.xapian, searched with quest and with omega's CGI run from the
# command line by date range.  Over examples/ and a generated corpus of a
# few hundred messages with known words and dates (tests/indexers/).
# Touching one file and indexing again must update exactly one document.
# Installs recollcmd, xapian-omega, xapian-tools and python3-xapian first when
# run as root and they are missing.
#   scripts/test-indexers.sh NATIVE_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath "${1:?usage: $0 NATIVE_BUILD}")
python=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DEDO_FILTER
# Recoll's date: searches take the day in local time; the corpus's days are UTC.
export TZ=UTC
export LC_ALL=C.UTF-8

fail() { echo "test-indexers: $*" >&2; exit 1; }

. scripts/packages.sh
if ! ensure_packages test-indexers recollcmd xapian-omega xapian-tools python3-xapian; then
  echo "== indexers: skipped, ${missing[*]} missing (run as root to install)"
  exit 0
fi

echo "== indexers"
cmake --build "$build" --target dedo dedo_python >/dev/null
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
shipped=$prefix/share/dedofields
for f in recoll/mimemap recoll/mimeconf recoll/rcldedo.py omega/filters; do
  [ -f "$shipped/$f" ] || fail "share/dedofields/$f is not installed"
done
site=$(cd "$prefix" && find . -path '*/dedofields/__init__.py' | head -n 1)
[ -n "$site" ] || fail "the Python package is not installed"
# The installed package, with the filter it finds beside the install.
export PYTHONPATH=$prefix/${site%/dedofields/__init__.py}
export PATH=$prefix/bin:$PATH

corpus=$tmp/corpus
"$python" tests/indexers/make_corpus.py "$corpus" 300
manifest=$corpus/manifest.json
cp examples/*.dedo "$corpus/"
check() { "$python" "$src/tests/indexers/check.py" "$@"; }

# Recoll: the shipped lines and the directory to index, nothing else.
conf=$tmp/recoll
mkdir -p "$conf"
cp "$shipped/recoll/mimemap" "$shipped/recoll/mimeconf" "$conf/"
printf 'topdirs = %s\n' "$corpus" >"$conf/recoll.conf"
timeout 600 recollindex -c "$conf" >"$tmp/recollindex.log" 2>&1 || { cat "$tmp/recollindex.log" >&2; fail "recollindex failed"; }
check recoll "$conf" "$manifest"
# The markup is not indexed as words, and the examples are there too.
recollq -c "$conf" -b begin_tag >"$tmp/markup" 2>/dev/null || true
! grep -q '^file://' "$tmp/markup" || fail "recoll indexed the markup"
recollq -c "$conf" -b 'title:quarterly author:alice' >"$tmp/example" 2>/dev/null || true
grep -q "/message.dedo$" "$tmp/example" || fail "recoll: examples/message.dedo not found by title and author"

# omindex with the shipped filter line.
om=$tmp/omindex
timeout 600 omindex --db "$om" --url / -M dedo:text/x-dedo-fields -M fields:text/x-dedo-fields \
  --read-filters "$shipped/omega/filters" "$corpus" >"$tmp/omindex.log" 2>&1 ||
  { cat "$tmp/omindex.log" >&2; fail "omindex failed"; }
# Its urls are paths under the corpus: make the manifest's so.
"$python" - "$manifest" "$corpus" "$tmp/manifest-omindex.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for e in m:
    e["path"] = e["path"][len(sys.argv[2]):]
json.dump(m, open(sys.argv[3], "w"))
PY
check omindex "$om" "$tmp/manifest-omindex.json"
xapian-delve -a "$om" | tr ' ' '\n' >"$tmp/terms"
grep -qx 'Squarterly' "$tmp/terms" || fail "omindex: no title term Squarterly"
! grep -q 'begin_tag' "$tmp/terms" || fail "omindex indexed the markup"

# Our own indexer, then omega's CGI by the mail's day.
db=$tmp/omega/data/mail
mkdir -p "$tmp/omega/data" "$tmp/omega/templates" "$tmp/omega/log" "$tmp/omega/cdb"
"$python" -m dedofields.xapian --quiet "$db" "$corpus" || fail "dedofields.xapian failed"
check xapian "$db" "$manifest"
printf '$hitlist{$field{url}\n}' >"$tmp/omega/templates/urls"
printf 'database_dir %s\ntemplate_dir %s\nlog_dir %s\ncdb_dir %s\n' "$tmp/omega/data" "$tmp/omega/templates" \
  "$tmp/omega/log" "$tmp/omega/cdb" >"$tmp/omega.conf"
check omega "$tmp/omega.conf" mail "$manifest"

# Touch one file: exactly one document changes; remove one: it goes.
before=$(xapian-delve "$db" | sed -n 's/^number of documents = //p')
one=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[5]["path"])' "$manifest")
sed -i 's/for review/for another review/' "$one"
"$python" -m dedofields.xapian "$db" "$corpus" 2>"$tmp/again.log" || fail "dedofields.xapian failed again"
grep -q ': 0 indexed, 1 replaced, 302 unchanged, 0 deleted, 0 failed$' "$tmp/again.log" ||
  fail "touching one file: $(cat "$tmp/again.log")"
rm "$one"
printf 'not a fields file \xff' >"$corpus/box0/broken.dedo"
chmod 000 "$corpus/box0/broken.dedo"
status=0
"$python" -m dedofields.xapian "$db" "$corpus" 2>"$tmp/third.log" || status=$?
if [ "$(id -u)" -ne 0 ]; then
  [ "$status" -eq 1 ] && grep -q 'broken.dedo' "$tmp/third.log" || fail "an unreadable file: $(cat "$tmp/third.log")"
fi
grep -q ' 1 deleted, ' "$tmp/third.log" || fail "a removed file: $(cat "$tmp/third.log")"
after=$(xapian-delve "$db" | sed -n 's/^number of documents = //p')
[ "$after" -le "$before" ] || fail "documents: $before before, $after after"
echo "indexers: recoll, omindex, dedofields.xapian and omega agree with the corpus"
