#!/usr/bin/env bash
# Uses built trees the way a host developer would: installs them into a
# temporary prefix, builds examples/host.c through pkg-config and a small
# CMake project through find_package against it, runs both, then makes the
# Debian package with CPack, unpacks it and runs the tool and the example
# from it.
#   scripts/test-install.sh NATIVE_BUILD [I386_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
native=$(realpath "${1:?usage: $0 NATIVE_BUILD [I386_BUILD]}")
i386=${2:+$(realpath "$2")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DEDO_FILTER
cc=${CC:-cc}
cflags=(-std=c99 -O2 -Wall -Wextra -Wpedantic -Werror)
sample=examples/message.dedo

fail() { echo "test-install: $*" >&2; exit 1; }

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
  [ "$(pkg-config --modversion dedofields)" = "$version" ] || fail "pkg-config version differs"
  tests/check_library.sh "$filter" >/dev/null || fail "$filter: export or NEEDED check failed"
  [ -x "$2/bin/dedo" ] || fail "$2: no bin/dedo installed"
  local man; man=$(find "$2" -path '*/man1/dedo.1')
  [ -n "$man" ] && head -n 1 "$man" | grep -q "\"dedofields $version\"" ||
    fail "$2: no manual page for dedo, or one without version $version"
  grep -q '^ExecStart=/.*/bin/dedo serve ' "$2/lib/systemd/system/dedo-serve.service" &&
    grep -q '^ListenStream=127.0.0.1:' "$2/lib/systemd/system/dedo-serve.socket" ||
    fail "$2: no systemd units for dedo serve"
}

# Build examples/host.c through pkg-config and check what it prints for
# every sample document.
run_example() {  # extra compiler flags...
  local filter; filter=$(pkg-config --variable=filter dedofields)
  # shellcheck disable=SC2046
  "$cc" "${cflags[@]}" "$@" $(pkg-config --cflags dedofields) examples/host.c -o "$tmp/host" -ldl
  tests/install/check_host.sh "$filter" "$tmp/host" >"$tmp/host.log" ||
    fail "examples/host.c with ${filter}: $(cat "$tmp/host.log")"
}

version=$(sed -n 's/^project(dedofields VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== install: native"
install_tree "$native" "$tmp/usr"
run_example
echo "host.c through pkg-config: ok"

# Linking directly: through pkg-config's Libs and through the CMake package.
"$cc" "${cflags[@]}" tests/install/consumer.c -o "$tmp/consumer-pc" \
  $(pkg-config --cflags --libs dedofields)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir dedofields) "$tmp/consumer-pc" >/dev/null ||
  fail "consumer linked through pkg-config failed"
cmake -S tests/install -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/usr" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/consumer" >"$tmp/consumer.out" || fail "consumer linked through find_package failed"
grep -q "^dedofields $version, file type 1301" "$tmp/consumer.out" ||
  fail "consumer through find_package: $(cat "$tmp/consumer.out")"
# The CMake package and the pkg-config file name the same file for dlopen.
grep -qx "filter $(pkg-config --variable=filter dedofields)" "$tmp/consumer.out" ||
  fail "the CMake package's soname file differs from pkg-config's filter"
echo "linking through pkg-config and find_package: ok"

# The Python package, installed into the Python's site directory under the
# prefix, imported from there with the library installed beside it.
if grep -q '^DEDO_BUILD_PYTHON:BOOL=ON' "$native/CMakeCache.txt"; then
  site=$(find "$tmp/usr" -path '*-packages/dedofields/__init__.py')
  [ -n "$site" ] || fail "no Python package installed"
  (cd "$tmp" && PYTHONPATH=${site%/dedofields/__init__.py} /usr/bin/python3 - "$tmp/usr" "$src/$sample" <<'PY'
import os, sys
import dedofields
prefix, sample = sys.argv[1:]
for path in (dedofields.__file__, dedofields.info()["library"]):
    assert os.path.realpath(path).startswith(prefix + "/"), path
assert dedofields.read(sample).get("MAIL_SUBJECT").startswith("Quarterly report")
PY
  ) || fail "the installed Python package failed"
  echo "Python package from the install: ok"
fi

if [ -n "$i386" ]; then
  echo "== install: i386"
  install_tree "$i386" "$tmp/usr32"
  run_example -m32
  echo "host.c -m32 through pkg-config: ok"
fi

echo "== Debian package"
(cd "$tmp" && cpack -G DEB --config "$native/CPackConfig.cmake" -B "$tmp/deb") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
deb=$(find "$tmp/deb" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" = 1 ] && [ -n "$deb" ] || fail "cpack made no single .deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "package version differs from $version"
dpkg-deb -x "$deb" "$tmp/root"
for f in usr/share/mime/packages/dedofields.xml usr/share/dedofields/magic/dedofields; do
  [ -f "$tmp/root/$f" ] || fail "the package holds no $f"
done
tool=$tmp/root/usr/bin/dedo
[ -x "$tool" ] || fail "the package holds no usr/bin/dedo"
# The tool must load the package's library, not the build tree's.
LD_DEBUG=files "$tool" show "$sample" >"$tmp/dedo.out" 2>"$tmp/dedo.log" ||
  fail "dedo from the package failed: $(grep -v '^ *[0-9]*:' "$tmp/dedo.log")"
loaded=$(sed -n 's/.*file=\([^ ]*libdedofields[^ ]*\).*dynamically loaded.*/\1/p' "$tmp/dedo.log" | head -n 1)
case "$loaded" in
  "$tmp/root/"*) ;;
  *) fail "dedo from the package loaded '${loaded:-no filter}' instead of its own library" ;;
esac
grep -q "Quarterly report" "$tmp/dedo.out" || fail "dedo from the package printed no message"
"$tool" --version | grep -qw "$version" || fail "dedo from the package reports another version"
export PKG_CONFIG_PATH=$(dirname "$(find "$tmp/root" -name dedofields.pc)")
export PKG_CONFIG_SYSROOT_DIR=$tmp/root
run_example
echo "$(basename "$deb"): tool and host.c from the unpacked package: ok"
