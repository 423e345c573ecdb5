#!/usr/bin/env bash
# Resident memory of the API server (TIKRO-Brio --serve-api, POS role, a
# throw-away data root) under the request patterns that once made it hold
# gigabytes: eight anonymous 30 MB bodies at once, six 20-megapixel pictures
# at once, a 30 MB inventory import (140,000 rows) and a day of 20,000
# sales. For each: VmRSS before, its peak, and 5 s after the last answer
# (bench/memory_bench.py does the driving).
#
# Targets: the anonymous bodies add under 16 MB to the peak; the pictures
# peak under 400 MB; the import under 300 MB; 5 s after each, under 64 MB.
#
# Usage: bench/memory_bench.sh [sales, 20000] [import rows, 140000]
#   BRIO=path/to/TIKRO-Brio measures another build (to compare two).
set -euo pipefail
cd "$(dirname "$0")/.."
SALES=${1:-20000}
ROWS=${2:-140000}

source bench/api_server.sh

choose_brio
DATA=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
LOG=$DATA/api.log
stop_server_at_exit

# A photo-like 20-megapixel JPEG (5472 x 3648), made with libjpeg.
gcc -O2 -o "$DATA/photo_jpeg" bench/photo_jpeg.c -ljpeg
"$DATA/photo_jpeg" 5472 3648 7 >"$DATA/photo.jpg"

env TIKRO_DATA_DIR="$DATA/root" TIKRO_MODE=pos TIKRO_API_HOST=127.0.0.1 POS_API_PORT=0 TIKRO_SQLITE_ENCRYPTION=off \
  APP_ENV=test "$BRIO" --serve-api 2>"$LOG" &
PID=$!
PORT=$(wait_port "$LOG" "$PID") || { echo "bench: the server did not start" >&2; exit 1; }

echo "TIKRO-Brio --serve-api (pid $PID) on 127.0.0.1:$PORT; VmRSS at start: $(awk '/^VmRSS:/ {print $2}' /proc/$PID/status) KiB"
python3 bench/memory_bench.py --port "$PORT" --pid "$PID" --photo "$DATA/photo.jpg" --sales "$SALES" --rows "$ROWS" \
  ${ONLY:+--only "$ONLY"}
if grep -q "Unhandled" "$LOG"; then
  echo "server log, unexpected failures:"
  grep "Unhandled" "$LOG" | sort | uniq -c | head -20
fi
