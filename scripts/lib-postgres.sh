# A throw-away PostgreSQL server for the panel's tests and benchmark, to be
# sourced. pg_scratch_start puts a fresh cluster in a temporary folder, with
# its socket there too (as root, the server runs as the
# postgres user: initdb refuses root); pg_scratch_stop stops it and removes
# the folder. Nothing listens on TCP.

pg_scratch_start() {
  PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ]; then
    echo "PostgreSQL's server programs are not installed (scripts/bootstrap.sh installs them)" >&2
    return 1
  fi
  PG_WORK="$(mktemp -d /tmp/kestrel-pg.XXXXXX)"
  chmod 755 "$PG_WORK"
  PG_AS=()
  if [ "$(id -u)" -eq 0 ]; then
    PG_AS=(runuser -u postgres --)
    chown postgres "$PG_WORK"
  fi
  # No TCP: the port only names the socket file in the cluster's own folder.
  PG_PORT=5432
  "${PG_AS[@]}" "$PG_BIN/initdb" -D "$PG_WORK/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    >"$PG_WORK/initdb.log" 2>&1 || { cat "$PG_WORK/initdb.log" >&2; return 1; }
  "${PG_AS[@]}" "$PG_BIN/pg_ctl" -D "$PG_WORK/data" -l "$PG_WORK/server.log" -w \
    -o "-k $PG_WORK -p $PG_PORT -c listen_addresses=''" start >/dev/null ||
    { cat "$PG_WORK/server.log" >&2; return 1; }
}

pg_scratch_stop() {
  [ -n "${PG_WORK:-}" ] || return 0
  "${PG_AS[@]}" "$PG_BIN/pg_ctl" -D "$PG_WORK/data" stop -m fast >/dev/null 2>&1 || true
  rm -rf "$PG_WORK"
  PG_WORK=""
}

# pg_scratch_psql DB [psql arguments...]
pg_scratch_psql() {
  local db="$1"; shift
  "$PG_BIN/psql" -h "$PG_WORK" -p "$PG_PORT" -U postgres -q -v ON_ERROR_STOP=1 "$@" "$db"
}

pg_scratch_create() { pg_scratch_psql postgres -c "CREATE DATABASE $1"; }

pg_scratch_url() { echo "postgresql:///$1?host=$PG_WORK&port=$PG_PORT&user=postgres"; }
