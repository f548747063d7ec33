#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the C++ tests, then
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then a
# short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/setup.sh"

# uv for the Python environment tests: the one scripts/setup.sh installed,
# never downloading Python builds (the machine's interpreter serves), one
# package cache for every test, and the system's certificate store (TLS to
# the package index is verified against it here).
PATH="$(python3 -m site --user-base)/bin:$PATH"
export PATH
export UV_PYTHON_DOWNLOADS=never
export UV_CACHE_DIR="${UV_CACHE_DIR:-$HOME/.cache/uv}"
export UV_SYSTEM_CERTS=true

jobs=$(nproc)
# One compiler cache for this tree's build folders (the front-end script
# builds a second executable from the same sources).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

echo "== build"
# The front end first: the executable embeds frontend/dist as it is when the
# build is configured.
(cd frontend && npx vite build --logLevel warn)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The Python tests also prepare build/pyvenv, which the C++ tests of the
# worker and plug programs run on.
echo "== python tests"
"$root/scripts/test-python.sh"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== front end"
"$root/scripts/test-frontend.sh"

if [ "${ZR_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== tests under ASan/UBSan"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz (short runs)"
  "$root/scripts/fuzz.sh" "${ZR_FUZZ_SECONDS:-20}"
fi
