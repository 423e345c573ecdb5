#!/usr/bin/env bash
# Both HTTP servers under a crowd of idle and trickling connections: starts
# the POS API server (TIKRO-Brio --serve-api, POS role, throw-away data root,
# an administrator registered and logged in) and the screen gateway
# (--serve-screen), each on a free loopback port, and runs
# bench/slow_clients.py against each: about 1,000 connections from
# 127.0.0.2-127.0.0.21 held open, while a normal client from 127.0.0.1 times
# GET /health and a logged-in GET /api/system/business-mode.
#
# After each crowd the server must still be running, answer /health, and
# have closed the crowd's connections (its open descriptors back to what they
# were before, within 15 s); otherwise the script says so, keeps the server's
# log and fails.
#
# Usage: bench/http_slow_clients.sh [seconds per server, 20] [connections, 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/api_server.sh
SECONDS_PER_RUN=${1:-20}
CONNECTIONS=${2:-1000}

choose_brio

DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-slow-XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$DATA"
}
trap cleanup EXIT

FAILED=0
open_descriptors() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# Runs the crowd against one server and checks the server afterwards.
crowd() {
  local label=$1 port=$2 pid=$3 log=$4 before after
  before=$(open_descriptors "$pid")
  python3 bench/slow_clients.py --label "$label" --port "$port" --token "$TOKEN" --seconds "$SECONDS_PER_RUN" \
    --connections "$CONNECTIONS" --paths /health /api/system/business-mode
  for _ in $(seq 1 150); do
    after=$(open_descriptors "$pid")
    [[ $after -le $before ]] && break
    sleep 0.1
  done
  local health
  health=$(curl -s -o /dev/null -w '%{http_code}' -m 5 "http://127.0.0.1:$port/health" || true)
  echo "$label after: running=$(kill -0 "$pid" 2>/dev/null && echo yes || echo no) health=$health" \
    "descriptors before=$before after=$after"
  if ! kill -0 "$pid" 2>/dev/null || [[ $health != 200 || $after -gt $before ]]; then
    echo "bench: $label did not come through the crowd; its log: $(cp "$log" "${TMPDIR:-/tmp}/" && echo "${TMPDIR:-/tmp}/$(basename "$log")")" >&2
    FAILED=1
  fi
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

export TIKRO_DATA_DIR="$DATA/root" TIKRO_SQLITE_ENCRYPTION=off TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1
API_PORT=$(free_port)
env POS_API_PORT="$API_PORT" "$BRIO" --serve-api 2>"$DATA/api.log" &
PIDS+=($!)
API_PORT=$(wait_port "$DATA/api.log" "${PIDS[-1]}") || { echo "bench: the API server did not start" >&2; exit 1; }

curl -sf -o /dev/null -H 'Content-Type: application/json' \
  -d '{"full_name": "Laura Gomez", "password": "clave-segura-1", "two_factor_enabled": false}' \
  "http://127.0.0.1:$API_PORT/api/setup/register-store-admin" || { echo "bench: registration failed" >&2; exit 1; }
TOKEN=$(curl -sf -H 'Content-Type: application/json' \
  -d '{"username": "tienda.admin", "password": "clave-segura-1"}' "http://127.0.0.1:$API_PORT/api/auth/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])') ||
  { echo "bench: login failed" >&2; exit 1; }

env TIKRO_SCREEN_HOST=127.0.0.1 TIKRO_SCREEN_PORT=0 "$BRIO" --serve-screen 2>"$DATA/screen.log" &
PIDS+=($!)
SCREEN_PORT=$(wait_port "$DATA/screen.log" "${PIDS[-1]}") || { echo "bench: the screen gateway did not start" >&2; exit 1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
crowd "API    " "$API_PORT" "${PIDS[0]}" "$DATA/api.log"
# The gateway has /health and the screen files: any other path, the
# business-mode one included, is answered with the screen's entry page (503
# "Frontend no compilado." until the screens are built).
crowd "Screen " "$SCREEN_PORT" "${PIDS[1]}" "$DATA/screen.log"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $FAILED
