#!/usr/bin/env bash
# Transactions per second of a sale-like write transaction (store lock, three
# inserts, one conditional stock update, one commit) on SQLite (SQLCipher,
# journal_mode DELETE, synchronous FULL) and on a throw-away PostgreSQL 15
# cluster with durable commits (fsync on), with 1 and 8 concurrent writers.
# Usage: bench/sale_tx_bench.sh [SECONDS_PER_RUN]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTIKRO_BUILD_TESTS=OFF -DTIKRO_BUILD_BENCH=ON
fi
cmake --build "$BUILD_DIR" --target tikro_sale_tx_bench -j2
source scripts/test_postgres.sh
start_test_postgres fsync
folder=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
trap 'rm -rf "$folder"; stop_test_postgres' EXIT
"$BUILD_DIR/tikro_sale_tx_bench" "$folder" "$TIKRO_TEST_POSTGRES_DSN" "${1:-5}"
