#!/usr/bin/env bash
# The live panel's test in headless Chromium: fetches playwright-core (pinned in
# tests/panel/browser/package.json) into that folder's node_modules, then runs the test
# against a build's qvx_acquire and qvx_logread.
# Usage: scripts/test-browser.sh [BUILD_DIR] [--screenshot FILE] [--follower-screenshot FILE] [--keep]
#   (default build/native)
#   a Windows build (build/win32: qvx_acquire.exe) runs under wine, in cmake/wine-run.sh's prefix
#   --screenshot FILE  also save a picture of the running page (docs/panel.png for the docs)
#   --follower-screenshot FILE  and of qvx_logread --serve on a host program's run
#                      (docs/panel-follower.png)
#   --keep             keep the run's folder (logs, browser profile) and print where it is
# QVX_CHROMIUM names the browser when it is not `chromium` on PATH.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=build/native
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)

browser_test=$repo/tests/panel/browser
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "scripts/test-browser.sh: no $tool (scripts/install-deps.sh --browser)" >&2; exit 1; }
done
if [[ -z ${QVX_CHROMIUM:-} ]] && ! command -v chromium >/dev/null; then
  echo "scripts/test-browser.sh: no chromium (scripts/install-deps.sh --browser, or set QVX_CHROMIUM)" >&2
  exit 1
fi
# Nothing is saved back: no lock file, package.json stays as committed.
(cd "$browser_test" && npm install --no-save --no-audit --no-fund --loglevel=error >/dev/null)
cd "$repo"
exec node "$browser_test/panel_test.mjs" --build "$build" "$@"
