#!/usr/bin/env bash
# The official backup of a store with history, and bringing it back.
#
# Prepares the sale benchmark's store (SQLCipher), adds LINES sale lines,
# starts the API server and, while a client sells one sale after another,
# asks POST /api/system/backup-database (the cloud is a loopback stand-in
# that accepts the upload). Reports the backup's time, the server's peak
# resident memory before and after it, the package's size and the slowest
# sale answered during the backup against the slowest before it; then
# restores the package into a new data root with `TIKRO-Brio
# --restore-backup` and reports its time and peak resident memory.
#
# Usage: bench/backup_bench.sh [LINES, 1000000] [FOLDER]
# BUILD_DIR names the build folder (default build-bench, configured Release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/api_server.sh
LINES=${1:-1000000}
ensure_wrk
source bench/bench_build.sh
bench_build TIKRO-Brio tikro_sale_bench >/dev/null
PROGRAM=$BUILD_DIR/tikro_sale_bench
if [[ -n ${2:-} ]]; then mkdir -p "$2"; DATA=$(mktemp -d "$2/tikro-backup-bench-XXXXXX"); else
  DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-backup-bench-XXXXXX"); fi
PID= CLOUD= WRK=
cleanup() {
  for p in $WRK $PID $CLOUD; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$DATA"
}
trap cleanup EXIT

unset TIKRO_SQLITE_ENCRYPTION NIMBRA_TIKRO_CLIENT_SECRET
export TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0
export SECRET_ENCRYPTION_KEY=bench-field-key-material-0123456789abcdef
export SQLITE_ENCRYPTION_KEY=bench-database-key-material-0123456789ab
export JWT_SECRET=bench-session-secret-0123456789abcdefghij
"$PROGRAM" prepare "$DATA"
start=$(date +%s.%N)
STORE_CODE=$("$PROGRAM" fill "$LINES")
echo "store: $LINES sale lines added in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s;" \
  "file $(du -m "$(cat "$DATA/store_folder")"/tikro_kora_pos.db | cut -f1) MB"

# The cloud: accepts any upload with {"ok": true}.
python3 - "$DATA/cloud.port" >/dev/null 2>&1 <<'PY' &
import http.server, sys
class Cloud(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)))
        body = b'{"ok": true}'
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Cloud)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
CLOUD=$!
for _ in $(seq 1 100); do [[ -s $DATA/cloud.port ]] && break; sleep 0.05; done

"$BUILD_DIR/TIKRO-Brio" --serve-api 2>"$DATA/api.log" &
PID=$!
PORT=$(wait_port "$DATA/api.log" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }
TOKEN=$(sed -n 's/.*Bearer \(.*\)".*/\1/p' "$DATA/sale.lua")
curl -s -o /dev/null -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
  --data "{\"nimbra_api_url\": \"http://127.0.0.1:$(cat "$DATA/cloud.port")\"}" \
  "http://127.0.0.1:$PORT/api/setup/nimbra-api" || true
hwm() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$PID/status"; }

# The slowest sale without a backup, then during one.
slowest() { awk '/Latency/ && !/Distribution/ {print $4; exit}' "$1"; }
wrk -t1 -c1 -d5s --timeout 30s -s "$DATA/sale.lua" "http://127.0.0.1:$PORT/api/sales" >"$DATA/before.txt"
before_hwm=$(hwm)
wrk -t1 -c1 -d120s --timeout 30s -s "$DATA/sale.lua" "http://127.0.0.1:$PORT/api/sales" >"$DATA/during.txt" &
WRK=$!
sleep 1
start=$(date +%s.%N)
answer=$(curl -s -X POST -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/system/backup-database")
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
kill -INT "$WRK"; wait "$WRK" || true; WRK=
echo "backup: $seconds s; answer $answer"
package=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("path") or "")' "$answer")
[[ -n $package && -f $package ]] || { echo "bench: no package was made" >&2; exit 1; }
echo "package: $(du -m "$package" | cut -f1) MB; server peak resident memory $before_hwm MB before, $(hwm) MB after"
echo "slowest sale: $(slowest "$DATA/before.txt") before the backup, $(slowest "$DATA/during.txt") while it ran" \
  "($(awk '/requests in/ {print $1}' "$DATA/during.txt") sales meanwhile)"
cp "$package" "$DATA/package.tikrobackup"
kill "$PID"; wait "$PID" 2>/dev/null || true; PID=

# The restore, in a new data root: the key's values as the owner would give them.
export TIKRO_DATA_DIR="$DATA/restored"
unset SECRET_ENCRYPTION_KEY SQLITE_ENCRYPTION_KEY
printf '%s\n%s\n%s\n' bench-field-key-material-0123456789abcdef bench-database-key-material-0123456789ab \
  "$STORE_CODE" >"$DATA/key.txt"
/usr/bin/time -f "%e %M" -o "$DATA/restore.time" "$BUILD_DIR/TIKRO-Brio" --restore-backup "$DATA/package.tikrobackup" \
  <"$DATA/key.txt" >"$DATA/restore.out" || { cat "$DATA/restore.out" >&2; echo "bench: the restore failed" >&2; exit 1; }
read -r rs rkb <"$DATA/restore.time"
echo "restore: $rs s, peak resident memory $((rkb / 1024)) MB; $(grep -E '^Ventas' "$DATA/restore.out")"
