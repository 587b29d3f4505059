#!/usr/bin/env bash
# The Debian packages (debian/): built by dpkg-buildpackage from a clean
# copy of the tree, natively and for i386 (a multiarch cross build with
# gcc -m32 as its compiler, since Debian's i686 cross compiler cannot be
# installed beside g++-multilib; its tests run natively), checked with
# lintian, and unpacked with dpkg-deb -x into a temporary root, where
# examples/host.c and a CMake project are built against the -dev package
# and dedo and the Python package run.  With CI set, the native packages
# are also installed with apt-get and removed.  As root it first installs
# what it needs (adding the i386 architecture); without root and without
# it, it says so and skips.
#   scripts/test-debian.sh [BUILD_DIR]   (default: build/debian)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-${DEDO_BUILD_ROOT:-build}/debian}")
# As many jobs as cores, unless DEB_BUILD_OPTIONS says parallel=N.
jobs=$(nproc 2>/dev/null || echo 2)
case " ${DEB_BUILD_OPTIONS:-} " in *" parallel="*) parallel= ;; *) parallel="parallel=$jobs" ;; esac
unset DEDO_FILTER

fail() { echo "test-debian: $*" >&2; exit 1; }
version=$(sed -n 's/^project(dedofields VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
. scripts/install-checks.sh

# ---- What the stage needs: the packaging tools, the i386 build's binutils
# and the i386 run-time libraries that dpkg-shlibdeps finds the binaries'
# dependencies in, and both builds' Build-Depends.
tools=(dpkg-dev debhelper lintian g++-multilib binutils-i686-linux-gnu libc6:i386 libstdc++6:i386 libgcc-s1:i386)
. scripts/packages.sh
deps_met() { dpkg-checkbuilddeps "$@" >/dev/null 2>&1; }
if ! ensure_packages test-debian "${tools[@]}" || ! deps_met || ! deps_met -a i386 -P nopython,cross; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "== debian: skipped, missing ${missing[*]:-Build-Depends} (run as root to install them)"
    exit 0
  fi
  echo "test-debian: installing the Build-Depends" >&2
  need_i386
  apt_update_once
  apt_get build-dep ./
  apt_get build-dep -a i386 -P nopython,cross ./
fi

# A copy of the tree as git knows it (tracked and new files, the working
# copy's contents), or, outside git, everything but build/.
clean_copy() {  # destination
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -xf - -C "$1"
  else
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$1"
  fi
}

# Builds the packages in OUT/NAME and checks them with lintian.
build_packages() {  # name, words for DEB_BUILD_OPTIONS, dpkg-buildpackage arguments...
  local name=$1 options=$2; shift 2
  local dir=$out/$name
  rm -rf "$dir"
  clean_copy "$dir/dedofields"
  echo "== debian: $name (dpkg-buildpackage -us -uc -b $*)"
  local start=$SECONDS
  (cd "$dir/dedofields" &&
    DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} $parallel $options" \
    dpkg-buildpackage -us -uc -b "$@") >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log" >&2; fail "$name: dpkg-buildpackage failed (all of it in $dir/build.log)"; }
  grep -E '^(100% tests passed|[0-9]+ passed)' "$dir/build.log" || true
  echo "built in $((SECONDS - start)) s: $(cd "$dir" && ls -- *.deb | tr '\n' ' ')"
  local status=0
  lintian --fail-on error,warning "$dir"/*.changes >"$dir/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges' "$dir/lintian.log" || true
  [ $status -eq 0 ] || fail "$name: lintian found errors or warnings"
  echo "lintian: no errors, no warnings"
}

# Unpacks the packages of OUT/NAME (not the -dbgsym ones) into OUT/NAME/root
# and uses them from there.
check_unpacked() {  # name, multiarch triplet, compiler flag and cmake argument for that architecture
  local name=$1 triplet=$2 cflag=$3 cmake_arg=$4
  local dir=$out/$name root=$out/$name/root
  mkdir -p "$root"
  local deb package packages=()
  for deb in "$dir"/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    case $package in *-dbgsym) continue ;; esac
    packages+=("$package")
    dpkg-deb -x "$deb" "$root"
  done
  echo "unpacked: ${packages[*]}"
  # The data files go with the tool.
  local f listing; listing=$(dpkg-deb -c "$dir"/dedo_*.deb)
  for f in usr/share/mime/packages/dedofields.xml usr/share/dedofields/magic/dedofields; do
    grep -q " \./$f\$" <<<"$listing" || fail "$name: the dedo package holds no $f"
  done
  # Nothing names the build tree, and the reference host's static library
  # stays inside the build.
  local found; found=$(grep -rlF "$dir/dedofields" "$root" || true)
  [ -z "$found" ] || fail "$name: files naming the build tree: $found"
  found=$(find "$root" -name '*.a')
  [ -z "$found" ] || fail "$name: a static library is shipped: $found"

  export PKG_CONFIG_PATH=$root/usr/lib/$triplet/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
  check_example_host "$dir" ${cflag:+"$cflag"}
  echo "host.c against libdedofields-dev: ok"
  check_linking "$dir" "$root/usr" "$cflag" ${cmake_arg:+"$cmake_arg"}
  echo "linking through pkg-config and find_package: ok"
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

  # dedo loads the library of its own package, not another one.
  local tool=$root/usr/bin/dedo loaded
  LD_DEBUG=files "$tool" show examples/message.dedo >"$dir/dedo.out" 2>"$dir/dedo.log" ||
    fail "$name: dedo failed: $(grep -v '^ *[0-9]*:' "$dir/dedo.log")"
  loaded=$(sed -n 's/.*file=\([^ ]*libdedofields[^ ]*\).*dynamically loaded.*/\1/p' "$dir/dedo.log" | head -n 1)
  [ "$loaded" = "$root/usr/lib/$triplet/libdedofields.so.1" ] ||
    fail "$name: dedo loaded '${loaded:-no filter}' instead of its package's library"
  grep -q "Quarterly report" "$dir/dedo.out" || fail "$name: dedo printed no message"
  "$tool" --version | grep -qw "$version" || fail "$name: dedo reports another version than $version"
  echo "dedo from the package: ok"

  if [ -d "$root/usr/lib/python3/dist-packages/dedofields" ]; then
    check_python_package "$root/usr/lib/python3/dist-packages" "$root"
    echo "import dedofields from the package: ok"
  fi
}

# With CI set: the native packages installed as a user installs them, used,
# and removed again, leaving none of their files.
install_and_remove() {
  local dir=$out/native debs=() deb
  for deb in "$dir"/*.deb; do case $deb in *-dbgsym_*) ;; *) debs+=("$deb") ;; esac; done
  local packages=(libdedofields1 libdedofields-dev dedo python3-dedofields)
  trap 'apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true' EXIT
  echo "== debian: apt-get install and remove (CI)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=900 \
    --no-install-recommends "${debs[@]}" >"$dir/apt.log" 2>&1 || fail "apt-get install failed: $(cat "$dir/apt.log")"
  (cd / && dedo --version) | grep -qw "$version" || fail "installed dedo reports another version"
  dedo show examples/message.dedo | grep -q "Quarterly report" || fail "installed dedo printed no message"
  [ "$(pkg-config --modversion dedofields)" = "$version" ] || fail "installed dedofields.pc is not $version"
  (cd / && /usr/bin/python3 -c 'import dedofields, sys; sys.exit(dedofields.info()["library"] != sys.argv[1])' \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libdedofields.so.1") ||
    fail "installed dedofields does not load the packaged library"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >>"$dir/apt.log" 2>&1 ||
    fail "apt-get purge failed: $(cat "$dir/apt.log")"
  trap - EXIT
  local left
  left=$(ls -d /usr/bin/dedo /usr/include/dedofields.h /usr/lib/*/libdedofields.so* \
    /usr/lib/python3/dist-packages/dedofields 2>/dev/null || true)
  [ -z "$left" ] || fail "files left after removal: $left"
  echo "installed, used and removed: ok"
}

build_packages native ""
check_unpacked native "$(dpkg-architecture -qDEB_HOST_MULTIARCH)" "" ""
# i386: without the Python package (debian/README.source says why).
CC=gcc CXX=g++ DEB_CFLAGS_APPEND=-m32 DEB_CXXFLAGS_APPEND=-m32 DEB_LDFLAGS_APPEND=-m32 \
  build_packages i386 crossbuildcanrunhostbinaries -ai386 -Pnopython,cross
check_unpacked i386 i386-linux-gnu -m32 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux.cmake"
[ -z "${CI:-}" ] || install_and_remove
