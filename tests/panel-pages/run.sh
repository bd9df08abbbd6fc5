#!/usr/bin/env bash
# The panel's pages in headless Chromium against the native panel
# (build/native, or KESTREL_NATIVE_EXE), and a check of the Windows build
# under Wine (KESTREL_WINDOWS_EXE, KESTREL_WINE_PREFIX) read in them.
# Playwright is installed from this folder's lock file by
# scripts/bootstrap.sh; the browser is the system's chromium. Screenshots
# go to build/panel-pages/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "tests/panel-pages: run scripts/bootstrap.sh (make deps) first: Playwright is not installed" >&2
  exit 1
fi
# One file after the other: both drive a browser, the second also Wine.
exec node --test --test-concurrency=1 --test-reporter=spec pages.test.mjs workspace.test.mjs report.test.mjs wine-check.test.mjs
