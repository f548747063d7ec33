#!/usr/bin/env bash
# Off-processor timeline of one run of SLOTS x PHASES no-op phases
# (run_loop_bench --run): every context switch of the back end's threads
# and of the workers is recorded with its call chain, and offcpu_trace.py
# prints where each thread waited while the job threads ran.
# Usage: bench/offcpu_trace.sh BUILD_DIR PYTHON [SLOTS] [PHASES]
# Needs perf with access to the scheduler's trace points.
set -euo pipefail
build=$1 python=$2 slots=${3:-8} phases=${4:-250}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
perf record -q -e sched:sched_switch --call-graph dwarf,16384 -o "$out/perf.data" -- \
  "$build/bench/run_loop_bench" --run "$python" "$slots" "$phases"
perf script -i "$out/perf.data" -F comm,pid,tid,cpu,time,event,trace,ip,sym 2>/dev/null | python3 "$here/offcpu_trace.py" 40
