#!/usr/bin/env bash
# Transactions per second of a sale-like write transaction (store lock, three
# inserts, one conditional stock update, one commit) on SQLite (SQLCipher,
# journal_mode DELETE, synchronous FULL) and on a throw-away PostgreSQL 15
# cluster with durable commits (fsync on), with 1 and 8 concurrent writers.
# Usage: bench/sale_tx_bench.sh [SECONDS_PER_RUN]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build tikro_sale_tx_bench
source scripts/test_postgres.sh
start_test_postgres fsync
bench_folder
"$BUILD_DIR/tikro_sale_tx_bench" "$folder" "$TIKRO_TEST_POSTGRES_DSN" "${1:-5}"
