#!/usr/bin/env bash
# Instructions the API server runs per three-line cash sale, per GET /health,
# and per sale of the floor (the same rows written straight through
# db::Session, no HTTP), counted by valgrind's callgrind. Unlike CPU time, the
# counts do not change with the machine's load, so two builds compare exactly;
# they cover user space only (the kernel's part of a durable commit, the
# journal's fsyncs, is not in them). The sale is the one of sale_bench.sh.
#
# Usage: bench/sale_instructions.sh [sales, 100]
# BUILD_DIR names the build folder (default build-bench, configured Release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/api_server.sh
N=${1:-100}
command -v valgrind >/dev/null || { echo "bench: valgrind is needed" >&2; exit 1; }

source bench/bench_build.sh
bench_build TIKRO-Brio tikro_sale_bench >/dev/null
PROGRAM=$BUILD_DIR/tikro_sale_bench
DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-sale-instructions-XXXXXX")
PID=
cleanup() {
  if [[ -n $PID ]]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$DATA"
}
trap cleanup EXIT

unset TIKRO_SQLITE_ENCRYPTION
export TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0
"$PROGRAM" prepare "$DATA"
valgrind --tool=callgrind --callgrind-out-file="$DATA/server.%p" --dump-instr=no \
  "$BUILD_DIR/TIKRO-Brio" --serve-api 2>"$DATA/api.log" &
PID=$!
PORT=$(wait_port "$DATA/api.log" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }
TOKEN=$(sed -n 's/.*Bearer \(.*\)".*/\1/p' "$DATA/sale.lua")
BODY=$(sed -n 's/^wrk.body = \[==\[\(.*\)\]==\]$/\1/p' "$DATA/sale.lua")
sale() {
  curl -s -o /dev/null -w '%{http_code}\n' -X POST -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' --data "$BODY" "http://127.0.0.1:$PORT/api/sales"
}
# Warm the pool and the statement caches; then count N sales and N checks.
for _ in $(seq 1 20); do sale >/dev/null; done
callgrind_control -z "$PID" >/dev/null 2>&1
answers=$(for _ in $(seq 1 "$N"); do sale; done | sort | uniq -c)
if [[ $(awk '{print $2}' <<<"$answers") != 201 ]]; then
  echo "bench: the sale was not answered 201 every time: $answers" >&2
  exit 1
fi
callgrind_control -d sales "$PID" >/dev/null 2>&1
for _ in $(seq 1 "$N"); do curl -s -o /dev/null "http://127.0.0.1:$PORT/health"; done
callgrind_control -d health "$PID" >/dev/null 2>&1
kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
total() { grep -m1 -E '^(summary|totals):' "$1" | awk '{print $2}'; }
sale_ir=$(( $(total "$(ls "$DATA"/server.*.1)") / N ))
# The pages' encryption (SQLCipher's codec: AES and the page's HMAC), inclusive.
codec_ir=$(callgrind_annotate --inclusive=yes "$(ls "$DATA"/server.*.1)" 2>/dev/null |
  awk '/:sqlite3Codec / && !done {gsub(",", "", $1); print int($1 / '"$N"'); done = 1}')
health_ir=$(( $(total "$(ls "$DATA"/server.*.2)") / N ))

# The floor: a warm-up and one slice of sales, counting write_sale alone.
(echo warm-up; echo slice) | valgrind --tool=callgrind --callgrind-out-file="$DATA/floor" --dump-instr=no \
  --toggle-collect='*write_sale*' "$PROGRAM" floor "$(cat "$DATA/store_folder")" 1 5 >"$DATA/floor.txt" 2>/dev/null
floor_sales=$(awk '{n += $1} END {print n}' "$DATA/floor.txt")
floor_ir=$(( $(total "$DATA/floor") / floor_sales ))

echo "instructions per request (callgrind, user space): sale $sale_ir over $N, GET /health $health_ir;" \
  "sale / health $(awk -v a="$sale_ir" -v b="$health_ir" 'BEGIN { printf "%.1f", a / b }')"
echo "floor (same rows, no HTTP): $floor_ir per sale over $floor_sales;" \
  "the server above the floor: $((sale_ir - floor_ir)) ($(awk -v a="$sale_ir" -v b="$floor_ir" 'BEGIN { printf "%.0f", 100 * (a - b) / a }') % of the sale)"
echo "the pages' encryption within the sale: ${codec_ir:-?} ($(awk -v a="$sale_ir" -v b="${codec_ir:-0}" 'BEGIN { printf "%.0f", 100 * b / a }') %)"
