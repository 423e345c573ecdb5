#!/usr/bin/env bash
# Measures the API server (TIKRO-Brio --serve-api) on loopback with wrk over
# keep-alive connections: requests per second and latency (p50, p99) of
# GET /health and of a small JSON answer to a request carrying an
# Authorization header, plus the server's resident memory (VmRSS) before and
# after. The server runs on a free port with a throw-away data root.
#
# Usage: bench/http_bench.sh [seconds per run, 10] [connections, 16] [wrk threads, 2]
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${1:-10}
CONNECTIONS=${2:-16}
THREADS=${3:-2}

source bench/api_server.sh
ensure_wrk

choose_brio

DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
LOG=$DATA/api.log
stop_server_at_exit

env TIKRO_DATA_DIR="$DATA/root" TIKRO_API_HOST=127.0.0.1 TIKRO_API_PORT=0 TIKRO_SQLITE_ENCRYPTION=off \
  "$BRIO" --serve-api 2>"$LOG" &
PID=$!

PORT=$(wait_port "$LOG" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$PID/status"; }

echo "TIKRO-Brio --serve-api on 127.0.0.1:$PORT; wrk: $THREADS threads, $CONNECTIONS keep-alive connections, ${DURATION}s per run"
echo "server VmRSS at start: $(rss_kib) KiB"

run() {
  local name=$1 path=$2
  shift 2
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "$@" "http://127.0.0.1:$PORT$path")
  local rps p50 p99 non2xx
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  printf '%-44s %10s req/s   p50 %8s   p99 %8s%s\n' "$name" "$rps" "$p50" "$p99" \
    "${non2xx:+   (non-2xx answers: $non2xx)}"
}

run "GET /health" /health
# No route under /api/auth answers yet: this measures a JSON answer through
# the whole pipeline (cross-origin rules, routing, JSON writing) with an
# Authorization header and an Origin, which the screen application always sends.
run "GET /api/auth/me (Authorization, Origin)" /api/auth/me \
  -H "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.bench" -H "Origin: http://127.0.0.1:5173"

echo "server VmRSS after the runs: $(rss_kib) KiB"
