#!/usr/bin/env bash
# Commits per second of a one-row transaction with SQLCipher and without
# (journal_mode DELETE, synchronous FULL), and the time to migrate a
# plaintext database into SQLCipher.
# Usage: bench/db_commit_bench.sh [FOLDER] [COMMITS] [MIGRATION_MB]
# FOLDER should be on the disk the data root lives on (default: a fresh
# folder under the temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build tikro_db_commit_bench
bench_folder "${1:-}"
"$BUILD_DIR/tikro_db_commit_bench" "$folder" "${2:-300}" "${3:-100}"
