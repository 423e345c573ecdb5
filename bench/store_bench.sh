#!/usr/bin/env bash
# Builds one benchmark program of a throw-away store in build-bench/ (Release)
# and runs it on SQLCipher, then on plain SQLite.
# Usage: bench/store_bench.sh TARGET [FOLDER] [PROGRAM ARGUMENTS...]
# FOLDER should be on the disk the data root lives on (default: a fresh
# folder under the temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
target=$1
shift
bench_build "$target"
bench_folder "${1:-}"
shift || true
for mode in on off; do
  if [[ $mode == off ]]; then export TIKRO_SQLITE_ENCRYPTION=off; else unset TIKRO_SQLITE_ENCRYPTION; fi
  "$BUILD_DIR/$target" "$folder" "$@"
  echo
done
