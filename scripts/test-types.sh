#!/usr/bin/env bash
# File type detection with the files a build installs: the shared-mime-info
# package made known by update-mime-database in a temporary XDG_DATA_HOME
# (with the system's freedesktop.org.xml, so that text/plain is known),
# then gio, xdg-mime (through libfile-mimeinfo-perl's mimetype) and
# mimetype itself; and the magic(5) fragment through file -m.  Each types
# fields files with and without a name that says so, and leaves plain text
# and text that only quotes the markup alone.
#   scripts/test-types.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: $0 BUILD}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "test-types: $*" >&2; exit 1; }

for tool in update-mime-database gio xdg-mime mimetype file; do
  if ! command -v "$tool" >/dev/null; then
    echo "== types: skipped, no $tool (scripts/setup.sh installs it as root)"
    exit 0
  fi
done
system_types=/usr/share/mime/packages/freedesktop.org.xml
[ -f "$system_types" ] || fail "no $system_types"

echo "== types"
cmake --install "$build" --prefix "$tmp/usr" >/dev/null
package=$tmp/usr/share/mime/packages/dedofields.xml
magic=$tmp/usr/share/dedofields/magic/dedofields
[ -f "$package" ] || fail "the shared-mime-info package is not installed at share/mime/packages/"
[ -f "$magic" ] || fail "the magic fragment is not installed at share/dedofields/magic/"

export XDG_DATA_HOME=$tmp/home XDG_DATA_DIRS=$tmp/none
mkdir -p "$XDG_DATA_HOME/mime/packages" "$XDG_DATA_DIRS"
cp "$system_types" "$package" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime"
grep -qx 'text/x-dedo-fields text/plain' "$XDG_DATA_HOME/mime/subclasses" ||
  fail "text/x-dedo-fields is not a kind of text/plain"

# The samples and the type each must get; the extension alone types the
# plain text in a.dedo and a.fields.
samples=$tmp/samples
mkdir "$samples"
cp examples/message.dedo "$samples/message"
cp examples/international.dedo "$samples/with-bom"                         # a byte order mark first
printf '<p>The body first.</p>\n<begin_tag type="MAIL_TO"/>Bob<end_tag/>\n' >"$samples/body-first"
printf 'plain words\n' >"$samples/a.dedo"
printf 'plain words\n' >"$samples/a.fields"
printf 'plain words\n' >"$samples/plain"
printf 'How fields look:\n\n    <begin_tag type="MAIL_TO"/>Bob<end_tag/>\n' >"$samples/quotes-markup"
declare -A want=(
  [message]=text/x-dedo-fields [with-bom]=text/x-dedo-fields [body-first]=text/x-dedo-fields
  [a.dedo]=text/x-dedo-fields [a.fields]=text/x-dedo-fields
  [plain]=text/plain [quotes-markup]=text/plain)

# xdg-mime takes a desktop's own tool when it finds one; here the generic one.
xdg_mime() { env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID xdg-mime "$@"; }

for name in "${!want[@]}"; do
  f=$samples/$name
  expected=${want[$name]}
  got=$(gio info -a standard::content-type "$f" | sed -n 's/^ *standard::content-type: //p')
  [ "$got" = "$expected" ] || fail "gio info $name: $got, not $expected"
  got=$(xdg_mime query filetype "$f")
  [ "$got" = "$expected" ] || fail "xdg-mime query filetype $name: $got, not $expected"
  got=$(mimetype --brief "$f")
  [ "$got" = "$expected" ] || fail "mimetype $name: $got, not $expected"
  # file reads contents only: the names do not count there.
  case $name in a.dedo | a.fields) continue ;; esac
  got=$(file -b -m "$magic" --mime-type "$f")
  if [ "$expected" = text/x-dedo-fields ]; then
    [ "$got" = "$expected" ] || fail "file -m $name: $got, not $expected"
    file -b -m "$magic" "$f" | grep -q '^dEDO Fields File' || fail "file -m $name: $(file -b -m "$magic" "$f")"
  else
    [ "$got" != text/x-dedo-fields ] || fail "file -m $name: typed as a fields file"
  fi
done
echo "types: gio, xdg-mime, mimetype and file -m agree on ${#want[@]} samples"
