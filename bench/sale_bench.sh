#!/usr/bin/env bash
# POST /api/sales against the raw floor under it, in the same run on the same
# disk. The sale: three lines paid in cash (two plain products and one kept in
# dated lots; tax 19 %, 20,000 tendered). The HTTP side runs the real API
# server (TIKRO-Brio --serve-api, POS role, a throw-away data root, SQLCipher)
# driven by wrk over keep-alive connections; the floor writes the same rows
# (sale, three lines, three stock updates, one lot update, three movements,
# the outbox row) straight through db::Session on a fresh SQLCipher store in
# the server's store folder, with the store's durability settings (journal_mode DELETE,
# synchronous FULL), no HTTP. Both run with 1 and 4 connections. The disk's
# flush time on a shared machine changes from one second to the next, so the
# two take turns in short slices (floor, HTTP, floor, HTTP, ...) and the
# figures are over all slices: sales per second = sales / time, p50 and p99 =
# the median of the slices' own; and HTTP / floor of the rates.
#
# Usage: bench/sale_bench.sh [seconds per slice, 2] [slices, 10] [FOLDER]
# FOLDER should be on the disk the data root lives on (default: the temporary
# folder); the run's own folder made in it is removed afterwards.
# BUILD_DIR names the build folder (default build-bench, configured Release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/api_server.sh
SLICE=${1:-2}
SLICES=${2:-10}
ensure_wrk

source bench/bench_build.sh
bench_build TIKRO-Brio tikro_sale_bench >/dev/null
PROGRAM=$BUILD_DIR/tikro_sale_bench

if [[ -n ${3:-} ]]; then
  mkdir -p "$3"
  DATA=$(mktemp -d "$3/tikro-sale-bench-XXXXXX")
else
  DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-sale-bench-XXXXXX")
fi
stop_server_at_exit

# The server and the preparing program read the same settings.
unset TIKRO_SQLITE_ENCRYPTION
export TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0
"$PROGRAM" prepare "$DATA"
"$BUILD_DIR/TIKRO-Brio" --serve-api 2>"$DATA/api.log" &
PID=$!
PORT=$(wait_port "$DATA/api.log" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }
URL=http://127.0.0.1:$PORT/api/sales
FLOOR_FOLDER=$(cat "$DATA/store_folder")

# One wrk slice: "requests seconds p50_ms p99_ms"; fails on any answer but 201.
http_slice() {
  local connections=$1 out wrong
  out=$(wrk -t1 -c"$connections" -d"${SLICE}s" --timeout 30s --latency -s "$DATA/sale.lua" "$URL")
  wrong=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  if [[ -n $wrong ]] || grep -q 'Socket errors' <<<"$out"; then
    echo "$out" >&2
    echo "bench: the sale was not answered 201 every time" >&2
    exit 1
  fi
  awk '/requests in/ {n = $1; t = $4; sub(/s,?$/, "", t)} END {printf "%s %s ", n, t}' <<<"$out"
  echo "$(wrk_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")") $(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}

# Sales per second, median p50 and median p99 of slice lines "sales seconds p50 p99".
summary() {
  awk '
    function median(a, n,   i, j, x) {
      for (i = 2; i <= n; ++i) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { sales += $1; seconds += $2; p50[NR] = $3; p99[NR] = $4 }
    END { printf "%.1f %.2f %.2f\n", sales / seconds, median(p50, NR), median(p99, NR) }'
}

# A short warm-up: the server's pool and statement caches, the page cache.
wrk -t1 -c1 -d2s -s "$DATA/sale.lua" "$URL" >/dev/null

row() { printf '%-5s %12s %9s %9s %13s %9s %9s %11s\n' "$@"; }
echo "POST /api/sales (3 lines, cash) on 127.0.0.1:$PORT against the floor: $SLICES slices of ${SLICE}s each," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
row conn "http sale/s" "p50 ms" "p99 ms" "floor sale/s" "p50 ms" "p99 ms" "http/floor"
for connections in 1 4; do
  coproc FLOOR { "$PROGRAM" floor "$FLOOR_FOLDER" "$connections" "$SLICE" 2>"$DATA/floor.log"; }
  floor_in=${FLOOR[1]}
  floor_out=${FLOOR[0]}
  echo warm-up >&"$floor_in"
  read -r _ <&"$floor_out" || { cat "$DATA/floor.log" >&2; echo "bench: the floor failed" >&2; exit 1; }
  floor_slices=
  http_slices=
  for _ in $(seq 1 "$SLICES"); do
    echo slice >&"$floor_in"
    read -r line <&"$floor_out" || { cat "$DATA/floor.log" >&2; echo "bench: the floor failed" >&2; exit 1; }
    floor_slices+="$line"$'\n'
    http_slices+="$(http_slice "$connections")"$'\n'
  done
  eval "exec $floor_in>&-"
  wait "$FLOOR_PID"
  read -r h_rate h_p50 h_p99 < <(printf '%s' "$http_slices" | summary)
  read -r f_rate f_p50 f_p99 < <(printf '%s' "$floor_slices" | summary)
  # The floor's own CPU per sale (user + system), weighted by the slices' sales.
  if [[ $connections == 1 ]]; then
    floor_cpu_us=$(printf '%s' "$floor_slices" | awk '{n += $1; cpu += $1 * $5} END {printf "%.1f", n ? cpu / n : 0}')
  fi
  row "$connections" "$h_rate" "$h_p50" "$h_p99" "$f_rate" "$f_p50" "$f_p99" \
    "$(awk -v h="$h_rate" -v f="$f_rate" 'BEGIN { printf "%.1f %%", 100 * h / f }')"
done
sed -n 's/^floor store: /floor store: /p' "$DATA/floor.log"

# The server's own CPU time (user + system, from /proc) per request, for
# sequential sales and for GET /health in the same run: the ratio holds when
# the shared machine is slower or faster.
server_cpu_ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
cpu_per_request() {  # URL [wrk script]: "requests microseconds-per-request"
  local before after out
  before=$(server_cpu_ticks)
  out=$(wrk -t1 -c1 -d"$((SLICE * 3))s" ${2:+-s "$2"} "$1")
  after=$(server_cpu_ticks)
  awk -v out="$out" -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
    split(out, lines, "\n"); for (i in lines) if (lines[i] ~ /requests in/) { split(lines[i], f, " "); n = f[1] }
    printf "%d %.1f\n", n, ticks * 1e6 / hz / n }'
}
read -r sale_n sale_us < <(cpu_per_request "$URL" "$DATA/sale.lua")
read -r health_n health_us < <(cpu_per_request "http://127.0.0.1:$PORT/health")
echo "server CPU per request, 1 connection: sale ${sale_us} us over $sale_n sales," \
  "GET /health ${health_us} us over $health_n; sale / health $(awk -v a="$sale_us" -v b="$health_us" 'BEGIN { printf "%.1f", a / b }')"
echo "the floor's own CPU per sale (same rows, no HTTP, 1 writer): ${floor_cpu_us} us;" \
  "the server's CPU above the floor: $(awk -v a="$sale_us" -v b="$floor_cpu_us" 'BEGIN { printf "%.1f", a - b }') us"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
