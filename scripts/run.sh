#!/usr/bin/env bash
# Installs what is missing, builds the executable and runs the first example
# procedure (examples/power_board) from the command line, then shows where
# its reports are. With arguments, runs the executable with them instead:
#   ./scripts/run.sh run examples/hello/procedure.yaml
#   ./scripts/run.sh help
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zintrover-studio

# uv as scripts/setup.sh installed it; the machine's own Python serves the
# procedure's environment, and TLS to the package index uses the system's
# certificates.
PATH="$(python3 -m site --user-base)/bin:$PATH"
export PATH
export UV_PYTHON_DOWNLOADS="${UV_PYTHON_DOWNLOADS:-never}"
export UV_SYSTEM_CERTS="${UV_SYSTEM_CERTS:-true}"

if (($#)); then
  exec ./build/zintrover-studio "$@"
fi

example=examples/power_board
status=0
./build/zintrover-studio run "$example/procedure.yaml" || status=$?
echo
echo "Exit status: $status (0: every phase passed, 1: a failure)"
# Report folders are named <local date>_<time>_RUN_<id>_<slot>; this run's
# are the newest ones with the same date and time.
newest=$(ls -1 "$example/reports" 2>/dev/null | tail -n 1 || true)
if [ -n "$newest" ]; then
  echo "Reports of this run (one folder per slot):"
  for run in "$example/reports/${newest:0:17}"_RUN_*; do
    echo "  $root/$run/report.json"
  done
fi
exit "$status"
