#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as
# root and something is missing; otherwise only reports what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev
  g++-multilib
  googletest libgtest-dev
  binutils
  pkg-config dpkg-dev file
  libcli11-dev nlohmann-json3-dev libboost-dev curl
  libbenchmark-dev libexpat1-dev libxml2-dev valgrind jq time libfmt-dev
  python3-jsonschema
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-pytest-timeout python3-venv python3-setuptools
  python3-wheel mypy
  python3-dask python3-distributed python3-pandas parallel zlib1g-dev
  python3-xapian
  shared-mime-info libglib2.0-bin xdg-utils libfile-mimeinfo-perl
)

. "$(dirname "$0")/packages.sh"
ensure_packages setup "${packages[@]}" ||
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
