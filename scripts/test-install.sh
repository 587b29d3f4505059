#!/usr/bin/env bash
# Uses built trees the way a host developer would: installs them into a
# temporary prefix, builds examples/host.c through pkg-config and a small
# CMake project through find_package against it, runs both, and imports the
# Python package from there.  (scripts/test-debian.sh does the same with
# the Debian packages.)  Last, what a new user does first: scripts/demo.sh
# into a fresh build tree, the package imported from that tree, and that
# tree installed.
#   scripts/test-install.sh NATIVE_BUILD [I386_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(realpath "${1:?usage: $0 NATIVE_BUILD [I386_BUILD]}")
i386=${2:+$(realpath "$2")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DEDO_FILTER

fail() { echo "test-install: $*" >&2; exit 1; }
version=$(sed -n 's/^project(dedofields VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
. scripts/install-checks.sh

# Install a build tree into a prefix and check what a host needs is there.
install_tree() {  # build, prefix
  cmake --install "$1" --prefix "$2" >/dev/null
  pc=$(find "$2" -name dedofields.pc)
  [ -n "$pc" ] || fail "$2: no dedofields.pc installed"
  export PKG_CONFIG_PATH=${pc%/*}
  local filter; filter=$(pkg-config --variable=filter dedofields)
  [ -L "$filter" ] || fail "$filter: the soname link is missing"
  [ "$(readelf -d "$filter" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = "${filter##*/}" ] ||
    fail "$filter: soname differs from the file name"
  tests/check_library.sh "$filter" >/dev/null || fail "$filter: export or NEEDED check failed"
  [ -x "$2/bin/dedo" ] || fail "$2: no bin/dedo installed"
  local man; man=$(find "$2" -path '*/man1/dedo.1')
  [ -n "$man" ] && head -n 1 "$man" | grep -q "\"dedofields $version\"" ||
    fail "$2: no manual page for dedo, or one without version $version"
  grep -q '^ExecStart=/.*/bin/dedo serve ' "$2/lib/systemd/system/dedo-serve.service" &&
    grep -q '^ListenStream=127.0.0.1:' "$2/lib/systemd/system/dedo-serve.socket" ||
    fail "$2: no systemd units for dedo serve"
}

echo "== install: native"
install_tree "$native" "$tmp/usr"
check_example_host "$tmp"
echo "host.c through pkg-config: ok"
check_linking "$tmp" "$tmp/usr" ""
echo "linking through pkg-config and find_package: ok"

# The Python package, installed into the Python's site directory under the
# prefix, imported from there with the library installed beside it.
if grep -q '^DEDO_BUILD_PYTHON:BOOL=ON' "$native/CMakeCache.txt"; then
  site=$(find "$tmp/usr" -path '*-packages/dedofields/__init__.py')
  [ -n "$site" ] || fail "no Python package installed"
  check_python_package "${site%/dedofields/__init__.py}" "$tmp/usr"
  echo "Python package from the install: ok"
fi

if [ -n "$i386" ]; then
  echo "== install: i386"
  install_tree "$i386" "$tmp/usr32"
  check_example_host "$tmp" -m32
  echo "host.c -m32 through pkg-config: ok"
fi

echo "== scripts/demo.sh, then the package from its tree and cmake --install"
DEDO_BUILD_ROOT=$tmp/demo scripts/demo.sh >"$tmp/demo.out" || fail "scripts/demo.sh failed"
grep -q '^MAIL_SUBJECT: ' "$tmp/demo.out" || fail "scripts/demo.sh showed no message: $(cat "$tmp/demo.out")"
if grep -q '^DEDO_BUILD_PYTHON:BOOL=ON' "$tmp/demo/native/CMakeCache.txt"; then
  message=$PWD/examples/message.dedo
  (cd / && PYTHONPATH=$tmp/demo/native/python /usr/bin/python3 -c \
    'import sys, dedofields; print(dedofields.read(sys.argv[1]).get("MAIL_SUBJECT"))' "$message") \
    >/dev/null || fail "dedofields.read from the tree scripts/demo.sh built"
fi
cmake --install "$tmp/demo/native" --prefix "$tmp/demo-usr" >/dev/null || fail "cmake --install after scripts/demo.sh"
[ -x "$tmp/demo-usr/bin/dedo" ] || fail "cmake --install after scripts/demo.sh: no bin/dedo"
echo "demo, its package and its install: ok"
