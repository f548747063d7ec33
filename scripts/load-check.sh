#!/usr/bin/env bash
# Repeats a stage of the test command on a few processors while a load holds
# the others, so that a test that fails only on a busy machine fails here
# too. Not part of the test run.
#
#   scripts/load-check.sh [--cores LIST] [--load spin|build|none] [--load-cores LIST] [--times N] STAGE
#
#   STAGE         python, ctest or frontend: that stage, on this tree's build
#                 folder (made first, on every processor, when missing); all:
#                 the whole test command on a fresh clone, through
#                 scripts/ci-time.sh --cold (its stage table is printed)
#   --cores LIST  the processors the stage runs on (default 0,1)
#   --load KIND   what holds every other processor: spin, a busy loop on
#                 each (the default); build, a parallel build of this tree
#                 into a folder of its own, again and again; none, whatever
#                 already runs there
#   --load-cores LIST  the processors the load holds (default: all the others)
#   --times N     runs of the stage in a row (default 3); the first failure
#                 ends them
#
# Each run's output goes to /tmp/zr-load-<stage>-<pid>-<n>.log; the load ends
# with the script, whatever ends it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1 load=spin load_cores="" times=3 stage=""
while (($#)); do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --load-cores) load_cores="$2"; shift 2 ;;
    --times) times="$2"; shift 2 ;;
    python | ctest | frontend | all) stage="$1"; shift ;;
    *) echo "load-check: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$stage" ] || { echo "load-check: name a stage: python, ctest, frontend or all" >&2; exit 2; }
case "$load" in spin | build | none) ;; *) echo "load-check: unknown load: $load" >&2; exit 2 ;; esac

# The processors of LIST ("0,1", "0-3,6") one per line, and those of the
# machine that are not in it.
expand() { tr ',' '\n' <<<"$1" | awk -F- '{ for (i = $1; i <= ($2 == "" ? $1 : $2); i++) print i }'; }
mine=$(expand "$cores")
others=$(expand "0-$(($(nproc --all) - 1))" | grep -vxF "$mine" | paste -sd, || true)
[ -z "$load_cores" ] || others="$load_cores"

load_pid=""
stop_load() { [ -z "$load_pid" ] || kill -- -"$load_pid" 2>/dev/null || true; load_pid=""; }
trap stop_load EXIT
start_load() {
  [ "$load" != none ] && [ -n "$others" ] || return 0
  case "$load" in
    spin)
      # A busy loop per processor, each bound to its own.
      setsid bash -c 'for c in $(tr , " " <<<"$1"); do taskset -c "$c" bash -c "while :; do :; done" & done; wait' \
        _ "$others" </dev/null >/dev/null 2>&1 &
      ;;
    build)
      # The tree's own build, from nothing each time, on those processors.
      local dir
      dir=$(mktemp -d "${TMPDIR:-/tmp}/zr-load-build.XXXXXX")
      setsid taskset -c "$others" bash -c 'trap "rm -rf \"$2\"" EXIT
        while :; do
          rm -rf "$2"/*
          cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && CCACHE_DISABLE=1 cmake --build "$2" >/dev/null || sleep 1
        done' _ "$root" "$dir" </dev/null >/dev/null 2>&1 &
      ;;
  esac
  load_pid=$!
  echo "load-check: load '$load' on processors $others"
}

# The environment scripts/test.sh gives its stages.
PATH="$(python3 -m site --user-base)/bin:$PATH"
export PATH UV_PYTHON_DOWNLOADS=never UV_SYSTEM_CERTS=true UV_CACHE_DIR="${UV_CACHE_DIR:-$HOME/.cache/uv}"
export CI="${CI:-true}"

if [ "$stage" != all ] && [ ! -x "$root/build/zintrover-studio" ]; then
  build_log="${TMPDIR:-/tmp}/zr-load-build-$$.log"
  echo "load-check: building $root/build first (log: $build_log)"
  (cd "$root" && CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 bash -c '
    ./scripts/setup.sh
    (cd frontend && npx vite build --logLevel warn)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
    cmake --build build') >"$build_log" 2>&1 || { tail -n 50 "$build_log"; exit 1; }
fi

start_load
status=0
for ((n = 1; n <= times; n++)); do
  log="${TMPDIR:-/tmp}/zr-load-$stage-$$-$n.log"
  start=$(date +%s)
  case "$stage" in
    python) (cd "$root" && taskset -c "$cores" ./scripts/test-python.sh) >"$log" 2>&1 || status=$? ;;
    ctest)
      jobs=$(wc -l <<<"$mine")
      (cd "$root" && taskset -c "$cores" ctest --test-dir build --output-on-failure -j "$jobs") >"$log" 2>&1 || status=$?
      ;;
    frontend) (cd "$root" && ZR_FRONTEND_BUILT=1 taskset -c "$cores" ./scripts/test-frontend.sh) >"$log" 2>&1 || status=$? ;;
    all) "$root/scripts/ci-time.sh" --cores "$cores" --cold --log "$log.timed" >"$log" 2>&1 || status=$? ;;
  esac
  echo "load-check: $stage run $n of $times: $([ "$status" = 0 ] && echo passed || echo "failed ($status)") in $(($(date +%s) - start)) s; log: $log"
  [ "$stage" != all ] || grep -E '^ +[0-9.]+ s  ' "$log" || true
  [ "$status" = 0 ] || break
done
exit "$status"
