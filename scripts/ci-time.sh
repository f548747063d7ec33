#!/usr/bin/env bash
# Times the test command as CI runs it: clones the current commit into a
# temporary folder, runs .ci/run there with CI=true and no standard input,
# and prints how long each stage took (a stage starts at each "== " line the
# test scripts print) and the total. Not part of the test run.
#
#   scripts/ci-time.sh [--cores LIST] [--cold] [--keep] [--log FILE]
#
#   --cores LIST  run under taskset -c LIST (for example 0,1 for two cores)
#   --cold        no compiler cache (CCACHE_DISABLE=1)
#   --keep        keep the clone (its path is printed)
#   --log FILE    write the whole output there, each line behind its time
#                 (default: /tmp/zr-ci-time-<commit>.log)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores="" cold=0 keep=0 log=""
while (($#)); do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --cold) cold=1; shift ;;
    --keep) keep=1; shift ;;
    --log) log="$2"; shift 2 ;;
    *) echo "ci-time: unknown argument: $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zr-ci-time.XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
commit=$(git -C "$root" rev-parse HEAD)
git clone -q --no-hardlinks "$root" "$work/clone"
git -C "$work/clone" checkout -q "$commit"
# CI finds a copy of the shared folder beside its clone.
[ -d "$root/../shared" ] && ln -s "$(cd "$root/../shared" && pwd)" "$work/shared"
[ -n "$log" ] || log="${TMPDIR:-/tmp}/zr-ci-time-${commit:0:12}.log"

runner=()
[ -n "$cores" ] && runner=(taskset -c "$cores")
env_args=(CI=true)
[ "$cold" = 1 ] && env_args+=(CCACHE_DISABLE=1)

echo "ci-time: $commit in $work/clone${cores:+, cores $cores}$([ "$cold" = 1 ] && echo ', no compiler cache')"
start=$(date +%s.%N)
status=0
(cd "$work/clone" && env "${env_args[@]}" "${runner[@]}" bash .ci/run </dev/null 2>&1) |
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$log" || status=$?
end=$(date +%s.%N)

# One row per stage: the time from its "== " line to the next one.
awk -v start="$start" -v end="$end" '
  { t = $1; sub(/^[^ ]+ /, "") }
  BEGIN { name = "set-up"; from = start }
  /^== / { if (name != "") printf "%8.1f s  %s\n", t - from, name; name = substr($0, 4); from = t; next }
  END { if (name != "") printf "%8.1f s  %s\n", end - from, name; printf "%8.1f s  total\n", end - start }
' "$log"
echo "ci-time: exit status $status; log: $log"
[ "$keep" = 1 ] && echo "ci-time: clone kept in $work"
exit "$status"
