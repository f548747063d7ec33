#!/usr/bin/env bash
# Installs what is missing, builds the executable and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zintrover-studio
exec ./build/zintrover-studio "$@"
