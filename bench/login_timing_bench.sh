#!/usr/bin/env bash
# Whether a refused login tells who exists: times POST /api/auth/login on
# loopback for a known user with a wrong password and for unknown user names
# (each a new name), and reports the median and the 10th/90th percentiles of
# each. Both should cost one password hash (390000 PBKDF2 iterations). The
# known user signs in with the right password after every 4 failures, so the
# login throttle never answers for it. The API server runs in the POS role on
# a free port with a throw-away data root.
#
# Usage: bench/login_timing_bench.sh [attempts of each kind, 40]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/api_server.sh
ATTEMPTS=${1:-40}
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$BUILD_DIR scripts/build.sh --target TIKRO-Brio >/dev/null

DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
LOG=$DATA/api.log
stop_server_at_exit

env TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0 TIKRO_SQLITE_ENCRYPTION=off \
  APP_ENV=test "$BUILD_DIR/TIKRO-Brio" --serve-api 2>"$LOG" &
PID=$!
PORT=$(wait_port "$LOG" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }
BASE=http://127.0.0.1:$PORT

post() {  # path body -> "status seconds"
  curl -s -o /dev/null --max-time 30 -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    -d "$2" "$BASE$1"
}

registered=$(post /api/setup/register-store-admin \
  '{"full_name":"Administradora de prueba","username":"bench.admin","password":"clave-de-prueba-1"}')
[[ ${registered%% *} == 200 ]] || { echo "bench: registration answered ${registered%% *}" >&2; exit 1; }

known=()
unknown=()
for i in $(seq 1 "$ATTEMPTS"); do
  read -r status seconds < <(post /api/auth/login '{"username":"bench.admin","password":"no-es-la-clave"}')
  [[ $status == 401 ]] || { echo "bench: known user answered $status" >&2; exit 1; }
  known+=("$seconds")
  read -r status seconds < <(post /api/auth/login "{\"username\":\"nadie-$i\",\"password\":\"no-es-la-clave\"}")
  [[ $status == 401 ]] || { echo "bench: unknown user answered $status" >&2; exit 1; }
  unknown+=("$seconds")
  if (( i % 4 == 0 )); then
    read -r status _ < <(post /api/auth/login '{"username":"bench.admin","password":"clave-de-prueba-1"}')
    [[ $status == 200 ]] || { echo "bench: the right password answered $status" >&2; exit 1; }
  fi
done

summary() {  # name seconds...
  local name=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v name="$name" '
    { v[NR] = $1 }
    END {
      printf "%-36s n=%d  p10 %.1f ms  median %.1f ms  p90 %.1f ms\n", name, NR,
             v[int(NR * 0.1) + 1] * 1000, v[int(NR * 0.5) + 1] * 1000, v[int(NR * 0.9)] * 1000
    }'
}
echo "POST /api/auth/login on $BASE ($ATTEMPTS attempts of each kind, alternating)"
summary "known user, wrong password (401)" "${known[@]}"
summary "unknown user name (401)" "${unknown[@]}"
