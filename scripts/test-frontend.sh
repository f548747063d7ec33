#!/usr/bin/env bash
# The front end's checks, on a built tree (build/): the bindings and helpers
# under tsc --strict, the golden payloads of the back end's JSON writers
# against the bindings' types, the production build (frontend/dist), the
# vitest tests and the browser tests (Playwright on Debian's chromium;
# screenshots land in frontend/e2e/.artifacts/screens).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mkdir -p build/frontend-checks
build/export_bindings --payload-checks examples/power_board/procedure.yaml \
  build/frontend-checks/payload_checks.ts ../../frontend/src/bindings
cd "$root/frontend"
npx tsc --noEmit --strict -p tsconfig.json
npx tsc --noEmit --strict -p tsconfig.checks.json
# The executable embeds this build (the browser tests of the editor sheets
# run it through its test bridge); scripts/test.sh has made both already.
if [ "${ZR_FRONTEND_BUILT:-0}" != 1 ]; then
  npx vite build --logLevel warn
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" --target zintrover-studio >/dev/null
fi
npx tsc --noEmit --strict -p e2e/tsconfig.json
npx vitest run
npx playwright test -c e2e/playwright.config.ts

# The window and the test bridge under a private X server, through chromium.
# Those tests check the start page the executable embeds without a front
# end, so they run on its twin that embeds it (build/startpage/, the same
# objects with the start page's assets).
cmake --build "$root/build" --target zintrover-studio-startpage >/dev/null
cd "$root/tests/browser"
ZR_EXECUTABLE="$root/build/startpage/zintrover-studio" node --test --test-concurrency=1
