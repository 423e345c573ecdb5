#!/usr/bin/env bash
# Outbound calls must never stall the API: forty anonymous forced update
# checks and forty cloud connection checks at once, against an update
# manifest server and a cloud that accept connections and never answer,
# while /health is asked every 20 ms. Target: /health within 50 ms
# throughout, no connection dropped (bench/outbound_bench.py drives).
#
# Usage: bench/outbound_bench.sh [clients of each kind, 40]
#   BRIO=path/to/TIKRO-Brio measures another build.
set -euo pipefail
cd "$(dirname "$0")/.."
CLIENTS=${1:-40}

source bench/api_server.sh

choose_brio
DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
LOG=$DATA/api.log
stop_server_at_exit

# The silent upstream: accepts every connection, reads, never answers.
python3 - "$DATA/silent.port" <<'PY' &
import socket, sys, threading
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(512)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY
SILENT_PID=$!
trap 'kill $SILENT_PID 2>/dev/null || true; _tikro_bench_stop_server' EXIT
for _ in $(seq 1 50); do [[ -s $DATA/silent.port ]] && break; sleep 0.1; done
SILENT=$(cat "$DATA/silent.port")

env TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0 TIKRO_SQLITE_ENCRYPTION=off \
  APP_ENV=test TIKRO_UPDATE_MANIFEST_URL="https://127.0.0.1:$SILENT/update.json" "$BRIO" --serve-api 2>"$LOG" &
PID=$!
PORT=$(wait_port "$LOG" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }
BASE=http://127.0.0.1:$PORT

# The cloud address is the store's setting, written by the administrator.
curl -s -o /dev/null -H 'Content-Type: application/json' -d \
  '{"full_name":"Administradora de prueba","username":"bench.admin","password":"clave-de-prueba-1"}' \
  "$BASE/api/setup/register-store-admin"
TOKEN=$(curl -s -H 'Content-Type: application/json' -d '{"username":"bench.admin","password":"clave-de-prueba-1"}' \
  "$BASE/api/auth/login" | python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])')
status=$(curl -s -o /dev/null -w '%{http_code}' -X PUT -H "Authorization: Bearer $TOKEN" \
  -H 'Content-Type: application/json' -d "{\"nimbra_api_url\":\"http://127.0.0.1:$SILENT\"}" "$BASE/api/setup/nimbra-api")
[[ $status == 200 ]] || { echo "bench: storing the cloud address answered $status" >&2; exit 1; }

echo "TIKRO-Brio --serve-api on $BASE; upstreams on 127.0.0.1:$SILENT never answer"
python3 bench/outbound_bench.py --port "$PORT" --clients "$CLIENTS"
