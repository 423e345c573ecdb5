# Helpers of the benchmark scripts that drive TIKRO-Brio --serve-api; sourced.

# Installs wrk when it is missing.
ensure_wrk() {
  command -v wrk >/dev/null 2>&1 && return 0
  echo "bench: installing wrk"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wrk
}

# Sets BRIO: the program $BRIO names when set (to compare two builds), else
# TIKRO-Brio built now in $BUILD_DIR (default build).
choose_brio() {
  BUILD_DIR=${BUILD_DIR:-build}
  BRIO=${BRIO:-}
  if [[ -z $BRIO ]]; then
    BUILD_DIR=$BUILD_DIR scripts/build.sh --target TIKRO-Brio >/dev/null
    BRIO=$BUILD_DIR/TIKRO-Brio
  fi
}

# Waits for "listening on 127.0.0.1:<port>" in a server's log; prints the port.
# Fails (showing the log) when the process ends first or after 60 s.
wait_port() {
  local log=$1 pid=$2 port=
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
    [[ -n $port ]] && { echo "$port"; return 0; }
    if ! kill -0 "$pid" 2>/dev/null; then cat "$log" >&2; return 1; fi
    sleep 0.1
  done
  return 1
}

# Milliseconds of a wrk latency figure ("812.00us", "3.41ms", "1.02s").
wrk_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /m$/) n *= 60000; else if (v ~ /s$/) n *= 1000
    printf "%.2f", n
  }'
}

# At exit, stops the server whose pid is in $PID (when set) and removes the
# folder $DATA. Call once, after DATA is set.
stop_server_at_exit() {
  PID=
  trap _tikro_bench_stop_server EXIT
}

_tikro_bench_stop_server() {
  if [[ -n ${PID:-} ]]; then
    kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
  fi
  [[ -n ${DATA:-} ]] && rm -rf "$DATA"
  return 0
}
