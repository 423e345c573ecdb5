#!/usr/bin/env bash
# Installs what is missing, builds, and starts TIKRO Brio (the launcher) on its
# embedded default: the encrypted SQLite database under the data root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --target TIKRO-Brio
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/TIKRO-Brio" "$@"
