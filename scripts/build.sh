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
# The screen application (apps/pos-desktop/dist): npm ci when its lock file
# changed, the Vite build when any of its sources changed. The stamps are
# hashes kept inside its node_modules, so a fresh checkout always builds.
# It builds beside the C++ build (its package download and Vite mostly wait
# or use one core), and a failure of either fails the build.
build_screens() {
  APP=apps/pos-desktop
  source_hash() { (cd "$APP" && find "$@" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1; }
  lock_hash=$(source_hash package.json package-lock.json)
  if [[ ! -f $APP/node_modules/.tikro-lock-stamp || $(cat "$APP/node_modules/.tikro-lock-stamp") != "$lock_hash" ]]; then
    echo "build: installing the screen application's packages (npm ci)"
    (cd "$APP" && npm ci --no-audit --no-fund)
    echo "$lock_hash" > "$APP/node_modules/.tikro-lock-stamp"
  fi
  # The API's request and answer types, generated from its description
  # (build/openapi.json, made by the C++ build before this starts).
  description="$BUILD_DIR/openapi.json"
  [[ $description = /* ]] || description="$PWD/$description"
  if [[ ! -f $APP/src/api/generated/openapi.ts || $description -nt $APP/src/api/generated/openapi.ts ]]; then
    mkdir -p "$APP/src/api/generated"
    (cd "$APP" && npx --no-install openapi-typescript "$description" -o src/api/generated/openapi.ts.tmp > /dev/null &&
      mv src/api/generated/openapi.ts.tmp src/api/generated/openapi.ts)
  fi
  app_hash=$(source_hash package-lock.json index.html tsconfig.json vite.config.ts src)
  if [[ ! -f $APP/dist/index.html || ! -f $APP/node_modules/.tikro-dist-stamp || $(cat "$APP/node_modules/.tikro-dist-stamp") != "$app_hash" ]]; then
    echo "build: building the screen application"
    (cd "$APP" && npm run --silent build)
    echo "$app_hash" > "$APP/node_modules/.tikro-dist-stamp"
  fi
}
# The screens' types come from the API's description: that target (the
# backend libraries and a small program) is built first.
cmake --build "$BUILD_DIR" --target openapi_json
build_screens &
screens=$!
if ! cmake --build "$BUILD_DIR" "$@"; then
  wait "$screens" || true
  exit 1
fi
wait "$screens"
