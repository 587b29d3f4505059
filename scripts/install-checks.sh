# What a host developer and a user do with an installed filter, shared by
# scripts/test-install.sh (a cmake --install prefix) and
# scripts/test-debian.sh (the Debian packages unpacked into a root).
# Sourced from the source tree's root by a script that defines fail() and
# $version; PKG_CONFIG_PATH (and PKG_CONFIG_SYSROOT_DIR) name the install.

install_check_cflags=(-std=c99 -O2 -Wall -Wextra -Wpedantic -Werror)

# examples/host.c built through pkg-config, run on every sample document.
check_example_host() {  # work dir, extra compiler flags...
  local work=$1; shift
  local filter; filter=$(pkg-config --variable=filter dedofields)
  [ "$(pkg-config --modversion dedofields)" = "$version" ] || fail "pkg-config version differs from $version"
  # shellcheck disable=SC2046
  "${CC:-cc}" "${install_check_cflags[@]}" "$@" $(pkg-config --cflags dedofields) examples/host.c \
    -o "$work/host" -ldl
  tests/install/check_host.sh "$filter" "$work/host" >"$work/host.log" ||
    fail "examples/host.c with ${filter}: $(cat "$work/host.log")"
}

# A host that links the library: through pkg-config's Libs, and through the
# CMake package found under PREFIX; both name the same file for dlopen.
check_linking() {  # work dir, CMake prefix, compiler flag or "", cmake arguments...
  local work=$1 prefix=$2 cflag=$3; shift 3
  local libdir; libdir=$(pkg-config --variable=libdir dedofields)
  # shellcheck disable=SC2046
  "${CC:-cc}" "${install_check_cflags[@]}" ${cflag:+"$cflag"} tests/install/consumer.c -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs dedofields)
  LD_LIBRARY_PATH=$libdir "$work/consumer-pc" >/dev/null || fail "consumer linked through pkg-config failed"
  cmake -S tests/install -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  LD_LIBRARY_PATH=$libdir "$work/consumer/consumer" >"$work/consumer.out" ||
    fail "consumer linked through find_package failed"
  grep -q "^dedofields $version, file type 1301" "$work/consumer.out" ||
    fail "consumer through find_package: $(cat "$work/consumer.out")"
  grep -qx "filter $(pkg-config --variable=filter dedofields)" "$work/consumer.out" ||
    fail "the CMake package's soname file differs from pkg-config's filter"
}

# The Python package in SITE imported from there by Debian's python3: the
# package and the library it loads both under PREFIX, a document read.
check_python_package() {  # site directory, prefix
  local sample=$PWD/examples/message.dedo
  (cd / && PYTHONPATH=$1 /usr/bin/python3 - "$2" "$sample" <<'PY'
import os, sys
import dedofields
prefix, sample = sys.argv[1:]
for path in (dedofields.__file__, dedofields.info()["library"]):
    assert os.path.realpath(path).startswith(os.path.realpath(prefix) + "/"), path
assert dedofields.read(sample).get("MAIL_SUBJECT").startswith("Quarterly report")
PY
  ) || fail "the Python package in $1 failed"
}
