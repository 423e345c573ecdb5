# Sourced by scripts/test.sh and bench/: starts a throw-away PostgreSQL 15
# cluster for this run and stops and removes it when the calling shell exits,
# whatever the outcome.
#
#   start_test_postgres [fsync]   # "fsync" keeps durable commits (benchmarks)
#
# The cluster lives in a fresh temporary folder, listens only on a Unix socket
# there (no TCP port), and trusts local connections of its one role "tikro".
# Run as root (CI), it belongs to the unprivileged "postgres" account (made by
# the Debian package) and runs as that account; otherwise it runs as the
# calling user. Afterwards TIKRO_TEST_POSTGRES_DSN names its database
# "tikro_test" (sslmode=disable: the socket never leaves the machine).

TIKRO_PG_BIN=${TIKRO_PG_BIN:-/usr/lib/postgresql/15/bin}

_tikro_pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_test_postgres() {
  if [[ -n ${TIKRO_PG_DIR:-} && -d $TIKRO_PG_DIR ]]; then
    if [[ -f $TIKRO_PG_DIR/data/postmaster.pid ]]; then
      _tikro_pg_as_owner "$TIKRO_PG_BIN/pg_ctl" -D "$TIKRO_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$TIKRO_PG_DIR"
  fi
  TIKRO_PG_DIR=
}

start_test_postgres() {
  local durable=${1:-}
  TIKRO_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tikro-pg.XXXXXX")
  trap stop_test_postgres EXIT
  trap 'exit 130' INT TERM HUP
  mkdir -p "$TIKRO_PG_DIR/socket"
  if [[ $(id -u) -eq 0 ]]; then
    chown -R postgres: "$TIKRO_PG_DIR"
  fi
  chmod 755 "$TIKRO_PG_DIR"
  _tikro_pg_as_owner "$TIKRO_PG_BIN/initdb" -D "$TIKRO_PG_DIR/data" -U tikro --auth=trust -E UTF8 \
    --locale=C.UTF-8 >"$TIKRO_PG_DIR/initdb.log" 2>&1 || { cat "$TIKRO_PG_DIR/initdb.log"; return 1; }
  local options="-c listen_addresses= -k $TIKRO_PG_DIR/socket -c max_connections=200"
  if [[ $durable != fsync ]]; then
    # A throw-away cluster needs no crash safety; the tests run faster.
    options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  fi
  _tikro_pg_as_owner "$TIKRO_PG_BIN/pg_ctl" -D "$TIKRO_PG_DIR/data" -o "$options" \
    -l "$TIKRO_PG_DIR/server.log" -w -t 60 start >/dev/null || { cat "$TIKRO_PG_DIR/server.log"; return 1; }
  _tikro_pg_as_owner "$TIKRO_PG_BIN/createdb" -h "$TIKRO_PG_DIR/socket" -U tikro tikro_test
  export TIKRO_TEST_POSTGRES_DSN="host=$TIKRO_PG_DIR/socket user=tikro dbname=tikro_test sslmode=disable"
  echo "test PostgreSQL: $TIKRO_PG_DIR/socket (removed at exit)"
}
