#!/usr/bin/env bash
# Builds one benchmark program of a throw-away store in build-bench/ (Release)
# and runs it on SQLCipher, then on plain SQLite.
# Usage: bench/store_bench.sh TARGET [FOLDER] [PROGRAM ARGUMENTS...]
# FOLDER should be on the disk the data root lives on (default: a fresh
# folder under the temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
shift
BUILD_DIR=${BUILD_DIR:-build-bench}
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTIKRO_BUILD_TESTS=OFF -DTIKRO_BUILD_BENCH=ON
fi
cmake --build "$BUILD_DIR" --target "$target" -j2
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
  "$BUILD_DIR/$target" "$folder" "$@"
  echo
done
