#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the C++ tests, then
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then a
# short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/setup.sh"

jobs=$(nproc)

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== python tests"
"$root/scripts/test-python.sh"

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
