#!/usr/bin/env bash
# Configures (once) and builds incrementally. BUILD_DIR and TIKRO_SANITIZE
# (1 for AddressSanitizer/UndefinedBehaviorSanitizer) may be set by the caller.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=OFF
if [[ ${TIKRO_SANITIZE:-0} == 1 ]]; then SANITIZE=ON; fi
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja -DTIKRO_SANITIZE=$SANITIZE
fi
cmake --build "$BUILD_DIR" "$@"
