#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the C++ tests, then
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then a
# short run of each fuzz target.
#
# The sanitizer and fuzz builds run beside the Python, C++ and front-end
# tests, at the lowest priority: they take only the processor time those
# stages leave while they wait on their child processes and the browser.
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
# Time limits that are guesses grow on a machine with fewer processors: one
# factor for ctest's limit per test and the browser tests' limits (one more
# per processor fewer than six: three on two). ZR_TIME_SCALE sets the
# factor; ZR_TEST_TIME_LIMIT sets ctest's limit itself.
if [ -z "${ZR_TIME_SCALE:-}" ]; then
  ZR_TIME_SCALE=$(awk -v n="$jobs" 'BEGIN { s = 6 / n; printf "%g", s < 1 ? 1 : s }')
fi
export ZR_TIME_SCALE
test_limit=${ZR_TEST_TIME_LIMIT:-$(awk -v s="$ZR_TIME_SCALE" 'BEGIN { printf "%d", 240 * s + 0.5 }')}
export test_limit
# One compiler cache for this tree's build folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

echo "== build"
# The front end first: the executable embeds frontend/dist as it is when the
# build is configured.
(cd frontend && npx vite build --logLevel warn)
export ZR_FRONTEND_BUILT=1
# Optimised, with line tables only: a backtrace keeps its files and lines, and
# the compiler spends a third less time than with full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_TEST_TIME_LIMIT="$test_limit" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j "$jobs"

# The builds in the background: at most one compiler per 3 GiB of memory
# (a unity batch under the sanitizers takes up to 2 GiB).
mem_jobs=$(awk '/^MemTotal:/ { print int($2 / 3145728) }' /proc/meminfo)
bg_jobs=$((jobs < mem_jobs ? jobs : mem_jobs))
bg_jobs=$((bg_jobs > 0 ? bg_jobs : 1))
bg_log="$root/build/background-builds.log"
bg_pid=""
background_builds() {
  if [ "${ZR_SKIP_SANITIZE:-0}" != 1 ]; then
    # -Og with line tables only: the tests run several times faster than at
    # -O0, it compiles in little more than -O0's time (-O1 takes nearly
    # twice as long), and reports keep file and line.
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_TEST_TIME_LIMIT="$test_limit" \
      -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1 -fno-optimize-sibling-calls" >/dev/null
    cmake --build build-asan -j "$bg_jobs"
  fi
  if [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
    ZR_BUILD_JOBS=$bg_jobs "$root/scripts/fuzz.sh" --build
  fi
}
export root bg_jobs
export -f background_builds
# A process group of their own, so that an early exit ends them whole. A new
# session is also a scheduling group of its own where the kernel groups
# sessions (autogroup), and there a process's nice value only ranks it within
# its group: the group itself is set to the lowest priority, else it would
# take an equal share of the processors from the tests.
setsid -w nice -n 19 bash -c "set -euo pipefail
  { echo 19 >/proc/self/autogroup; } 2>/dev/null || true
  background_builds" >"$bg_log" 2>&1 </dev/null &
bg_pid=$!
trap '[ -z "$bg_pid" ] || kill -- -"$bg_pid" 2>/dev/null || true' EXIT

# The Python tests also prepare build/pyvenv, which the C++ tests of the
# worker and plug programs run on.
echo "== python tests"
"$root/scripts/test-python.sh"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== front end"
"$root/scripts/test-frontend.sh"

echo "== sanitizer and fuzz builds (waiting for the background)"
if ! wait "$bg_pid"; then
  bg_pid=""
  tail -n 100 "$bg_log"
  echo "the sanitizer or fuzz build failed (whole log: $bg_log)" >&2
  exit 1
fi
bg_pid=""

if [ "${ZR_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== tests under ASan/UBSan"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz (short runs)"
  "$root/scripts/fuzz.sh" "${ZR_FUZZ_SECONDS:-20}"
fi
