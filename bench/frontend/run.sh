#!/usr/bin/env bash
# The front end's benchmark (not part of the test run): three runs, each
# printing its ratios against baselines measured in the same run. It runs
# the built executable (build/zintrover-studio, embedding frontend/dist).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
frontend="$here/../../frontend"
# The benchmark's files resolve their packages from the front end's.
ln -sfn "$frontend/node_modules" "$here/node_modules"
(cd "$frontend" && npx vite build -c "$here/vite.bare.config.ts")
(cd "$frontend" && npx vite build -c "$here/vite.noeditor.config.ts")
(cd "$frontend" && npx vite build -c "$here/vite.results.config.ts")
(cd "$frontend" && npx vite build -c "$here/vite.noanalytics.config.ts")
uptime
cd "$frontend"
npx playwright test -c "$here/playwright.config.ts"
uptime
# The editor sheets, against the application through its test bridge.
npx playwright test -c "$here/editor-sheets.config.ts"
uptime
# The command palette opened during a long run, against the application through its test bridge.
npx playwright test -c "$here/palette.config.ts"
uptime
# The procedure screens, the reports sheet and the code editor, against the executable built in ../../build.
npx playwright test -c "$here/procedures.config.ts"
uptime
