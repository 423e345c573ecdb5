#!/usr/bin/env bash
# Installs what is missing, builds, starts a throw-away PostgreSQL for the
# central-mode run of the store tests (stopped and removed at exit), and runs
# every test. Extra arguments go to ctest (for example: -R Settings, or
# -LE central to leave the PostgreSQL run out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# The checks of the API's description (tools/openapi): npm ci when its lock
# file changed.
tools_hash=$(sha256sum tools/openapi/package.json tools/openapi/package-lock.json | sha256sum | cut -d' ' -f1)
if [[ ! -f tools/openapi/node_modules/.tikro-lock-stamp || $(cat tools/openapi/node_modules/.tikro-lock-stamp) != "$tools_hash" ]]; then
  echo "test: installing the API description's checks (npm ci)"
  (cd tools/openapi && npm ci --no-audit --no-fund)
  echo "$tools_hash" > tools/openapi/node_modules/.tikro-lock-stamp
fi
source scripts/test_postgres.sh
start_test_postgres
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
# The tests' user key (kept protected secrets) stays in the build folder.
export XDG_CONFIG_HOME="$PWD/test-home/config"
# Two tests per core: many wait on servers, processes and timers.
ctest --output-on-failure -j"$(( $(nproc) * 2 ))" "$@"
