#!/usr/bin/env bash
# Commits per second of a one-row transaction with SQLCipher and without
# (journal_mode DELETE, synchronous FULL), and the time to migrate a
# plaintext database into SQLCipher.
# Usage: bench/db_commit_bench.sh [FOLDER] [COMMITS] [MIGRATION_MB]
# FOLDER should be on the disk the data root lives on (default: a fresh
# folder under the temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTIKRO_BUILD_TESTS=OFF -DTIKRO_BUILD_BENCH=ON
fi
cmake --build "$BUILD_DIR" --target tikro_db_commit_bench -j2
folder=${1:-}
cleanup=
if [[ -z $folder ]]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
  cleanup=$folder
fi
trap '[[ -n $cleanup ]] && rm -rf "$cleanup"' EXIT
"$BUILD_DIR/tikro_db_commit_bench" "$folder" "${2:-300}" "${3:-100}"
