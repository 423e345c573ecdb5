#!/usr/bin/env bash
# Start-up time of TIKRO Brio on an existing store: the API server alone, the
# screen gateway alone, the launcher until both are healthy, and the launcher
# until its window has loaded the first screen (under a private Xvfb display
# when Xvfb is installed). See bench/launcher_start_bench.cpp.
#
# Usage: bench/launcher_start_bench.sh [ROUNDS, 10]
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-10}
BUILD_DIR=${BUILD_DIR:-build}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja
fi
cmake -S . -B "$BUILD_DIR" -DTIKRO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target TIKRO-Brio tikro_desktop_window tikro_launcher_start_bench

XVFB_PID=
NUMBER_FILE=$(mktemp "${TMPDIR:-/tmp}/tikro-bench-display-XXXXXX")
cleanup() {
  if [[ -n $XVFB_PID ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -f "$NUMBER_FILE"
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY
if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display itself and writes its number once it is ready.
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$NUMBER_FILE" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 1 200); do
    [[ -s $NUMBER_FILE ]] && break
    sleep 0.1
  done
  if [[ -s $NUMBER_FILE ]]; then
    export DISPLAY=":$(head -n 1 "$NUMBER_FILE")"
  else
    echo "bench: Xvfb did not start; the first screen is not measured" >&2
  fi
fi
"$BUILD_DIR/tikro_launcher_start_bench" "$BUILD_DIR/TIKRO-Brio" "$ROUNDS"
