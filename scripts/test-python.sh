#!/usr/bin/env bash
# The Python package's tests (pytest, Debian's /usr/bin/python3), run twice:
# on the module of a CMake build tree, and on the package as a user installs
# it, with pip into a virtual environment that sees Debian's packages
# (offline: no index, no build isolation); and mypy --strict on the
# package's types.
#   scripts/test-python.sh [NATIVE_BUILD]      (build/native by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
python=/usr/bin/python3
venv=$build/python-venv
unset DEDO_FILTER
export DEDO_TOOL=$build/tool/dedo/dedo

echo "== python: the CMake-built module"
cmake --build "$build" --target dedo_python dedo >/dev/null
PYTHONPATH=$build/python "$python" -m pytest -q -p no:cacheprovider python/tests

echo "== python: the package's types, and a user's typed code against them (mypy --strict)"
for target in "-p dedofields" "$PWD/python/tests/typed_usage.py"; do
  # shellcheck disable=SC2086
  PYTHONPATH=$build/python "$python" -m mypy --strict --cache-dir="$build/mypy-cache" $target
done

echo "== python: pip install into a virtual environment"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
# The installed package, with the filter it carries, is the one tested.
(cd /tmp && "$venv/bin/python" - "$venv" <<'PY'
import os, sys
import dedofields
for p in (dedofields.__file__, dedofields.info()["library"]):
    assert os.path.realpath(p).startswith(os.path.realpath(sys.argv[1]) + "/"), p
PY
)
"$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
