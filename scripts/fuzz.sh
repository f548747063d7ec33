#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) and runs each
# for the given number of seconds (default 20) from its seed corpus, under a
# resident-memory limit (-rss_limit_mb; a single allocation past it is
# reported too): an input that makes a reader take gigabytes is a finding.
# The long run: cmake --build build --target fuzz_long (600 s each).
# With --build it only builds them (the test command builds them while
# other stages run).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build ]; then build_only=1; shift; fi
seconds="${1:-20}"
# libstdc++ 12 gates <expected> on the C++20 concepts level that clang 16
# implements but does not yet advertise.
flags="-Wno-macro-redefined -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Line tables only, as in the test build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=$(cd fuzz && ls *_fuzz.cc 2>/dev/null | sed 's/\.cc$//' || true)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build build-fuzz -j "${ZR_BUILD_JOBS:-$(nproc)}" --target $targets
[ "$build_only" = 0 ] || exit 0
for t in $targets; do
  corpus="build-fuzz/corpus-$t"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${t%_fuzz}"
  echo "-- $t (${seconds}s)"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix=build-fuzz/ "${args[@]}" 2>&1 | tail -n 3
done
