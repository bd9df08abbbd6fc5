#!/usr/bin/env bash
# The panel on a real PostgreSQL 15: starts a throw-away server in a
# temporary folder (its socket there too, on a free port), creates two empty
# databases, runs the panel's API test and the network tests against them
# with the native build, and stops the server whatever happens.
#
# Usage: scripts/test-postgres.sh [extra gtest flags]
# Needs: postgresql (server binaries) and the native build (build/native).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "test-postgres: PostgreSQL's server programs are not installed (scripts/bootstrap.sh installs them)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/kestrel-pg.XXXXXX)"
chmod 755 "$work"
# initdb refuses to run as root: the server then runs as the postgres user.
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(runuser -u postgres --)
  chown postgres "$work"
fi
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"

stop() {
  "${as_server[@]}" "$bin/pg_ctl" -D "$work/data" stop -m fast >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

"${as_server[@]}" "$bin/initdb" -D "$work/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log"; exit 1; }
"${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-k $work -p $port -c listen_addresses='' -c fsync=off" start >/dev/null ||
  { cat "$work/server.log"; exit 1; }
for db in kestrel_api kestrel_network kestrel_copy; do
  "$bin/psql" -h "$work" -p "$port" -U postgres -q -c "CREATE DATABASE $db" postgres
done
url() { echo "postgresql:///$1?host=$work&port=$port&user=postgres"; }

status=0
# The API suite over the wire, the database on the server.
KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" KESTREL_DATABASE_URL="$(url kestrel_api)" \
  build/native/tests/kestrel_e2e --gtest_brief=1 --gtest_filter='Targets/Panel.AnswersEveryRouteOverTheWire/native' "$@" ||
  status=1
# Two instances on one database.
KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" KESTREL_TEST_DATABASE_URL="$(url kestrel_network)" \
  KESTREL_TEST_DATABASE_URL_COPY="$(url kestrel_copy)" \
  build/native/tests/kestrel_e2e --gtest_brief=1 --gtest_filter='Network.*' "$@" || status=1
exit "$status"
