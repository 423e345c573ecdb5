#!/usr/bin/env bash
# The owner's dashboard over a year of 250,000 sales (1,000,000 lines) on
# SQLite (SQLCipher) and on a throw-away PostgreSQL 15 cluster: every period
# and the accounting CSV timed (median wall and CPU milliseconds of ROUNDS
# rounds after one warm-up), and every period's figures checked against a
# plain reference computation. The generated stores live in FOLDER (a fresh
# temporary folder, removed at exit, when none is given; given one, a
# SQLite store generated there before is reused). With --from-sales the
# dashboard reads every sale and line instead of the daily sums (as on a
# store whose sums are not current), for comparison.
# Usage: bench/dashboard_bench.sh [ROUNDS] [FOLDER] [--from-sales]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build tikro_dashboard_bench
bench_folder "${2:-}"
export TZ=${TZ:-America/Bogota}
store="$folder/dashboard-bench.db"
reuse=""
[[ -f $store ]] && reuse="--reuse"
"$BUILD_DIR/tikro_dashboard_bench" "sqlite:///$store" "${1:-5}" $reuse ${3:-}
source scripts/test_postgres.sh
start_test_postgres
# start_test_postgres set its own exit trap: remove the temporary folder too.
trap '[[ -n ${_tikro_bench_cleanup:-} ]] && rm -rf "$_tikro_bench_cleanup"; stop_test_postgres' EXIT
"$BUILD_DIR/tikro_dashboard_bench" "$TIKRO_TEST_POSTGRES_DSN" "${1:-5}" ${3:-}
