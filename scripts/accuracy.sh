#!/usr/bin/env bash
# The accuracy harness (tests/accuracy/accuracy.py): false findings on a
# profile of real third-party files, misses on artifacts made from the
# catalogue and the rule tables, per evidence route, for both executables.
#
#   scripts/accuracy.sh            the fast form (a few minutes)
#   scripts/accuracy.sh --form full --verbose    what `make eval` runs
#
# Needs build/native and build/windows (make native windows) and the
# packages scripts/bootstrap.sh installs. The corpora and the reports are
# left in build/accuracy/<form>/.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec /usr/bin/python3 "$top/tests/accuracy/accuracy.py" "$@"
