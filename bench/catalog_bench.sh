#!/usr/bin/env bash
# The catalogue's hot paths: GET /api/products over loopback HTTP with
# 20,000 products (prices, category, stock), and repair_existing_stock over
# 50,000 stock rows with 100,000 lots (clean, and with rows to mend), on
# SQLCipher and on plain SQLite.
# Usage: bench/catalog_bench.sh [FOLDER] [PRODUCTS] [STOCK_ROWS] [MENDED] [REQUESTS]
# FOLDER should be on the disk the data root lives on (default: a fresh
# folder under the temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTIKRO_BUILD_TESTS=OFF -DTIKRO_BUILD_BENCH=ON
fi
cmake --build "$BUILD_DIR" --target tikro_catalog_bench -j2
folder=${1:-}
cleanup=
if [[ -z $folder ]]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
  cleanup=$folder
fi
trap '[[ -n $cleanup ]] && rm -rf "$cleanup"' EXIT
shift || true
for mode in on off; do
  if [[ $mode == off ]]; then export TIKRO_SQLITE_ENCRYPTION=off; else unset TIKRO_SQLITE_ENCRYPTION; fi
  "$BUILD_DIR/tikro_catalog_bench" "$folder" "$@"
  echo
done
