#!/usr/bin/env bash
# The panel on a real PostgreSQL 15: starts a throw-away server
# (scripts/lib-postgres.sh), creates empty databases, runs the panel's API
# test and the network tests against them with the native build (one
# database is given an earlier version's schema by its test), and stops
# the server whatever happens.
#
# Usage: scripts/test-postgres.sh [extra gtest flags]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
# shellcheck source=lib-postgres.sh
source scripts/lib-postgres.sh
trap pg_scratch_stop EXIT
pg_scratch_start
for db in kestrel_api kestrel_network kestrel_copy kestrel_old; do pg_scratch_create "$db"; done

status=0
# The API suite over the wire, the database on the server.
KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" KESTREL_DATABASE_URL="$(pg_scratch_url kestrel_api)" \
  build/native/tests/kestrel_e2e --gtest_brief=1 --gtest_filter='Targets/Panel.AnswersEveryRouteOverTheWire/native:Targets/Panel.SearchesEveryReportAndTellsWhereAKeyStands/native' "$@" ||
  status=1
# Two instances on one database.
KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" KESTREL_TEST_DATABASE_URL="$(pg_scratch_url kestrel_network)" \
  KESTREL_TEST_DATABASE_URL_COPY="$(pg_scratch_url kestrel_copy)" \
  KESTREL_TEST_DATABASE_URL_OLD="$(pg_scratch_url kestrel_old)" \
  build/native/tests/kestrel_e2e --gtest_brief=1 --gtest_filter='Network.*' "$@" || status=1
exit "$status"
