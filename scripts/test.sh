#!/usr/bin/env bash
# Installs what is missing, builds, starts a throw-away PostgreSQL for the
# central-mode run of the store tests (stopped and removed at exit), and runs
# every test. Extra arguments go to ctest (for example: -R Settings, or
# -LE central to leave the PostgreSQL run out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
source scripts/test_postgres.sh
start_test_postgres
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
# The tests' user key (kept protected secrets) stays in the build folder.
export XDG_CONFIG_HOME="$PWD/test-home/config"
# Two tests per core: many wait on servers, processes and timers.
ctest --output-on-failure -j"$(( $(nproc) * 2 ))" "$@"
