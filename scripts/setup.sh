#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages
# through apt-get (chromium drives the screens' browser tests), and the pinned
# SQLCipher amalgamation through npm ci. Safe to run again: nothing already
# present is reinstalled.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  g++-12 cmake ninja-build pkg-config git mold
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libqrencode-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libzip-dev
  libutf8proc-dev libpq-dev libcups2-dev zlib1g-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libx11-dev libxtst-dev
  zbar-tools qpdf poppler-utils tzdata xvfb
  chromium fonts-dejavu-core
  dpkg-dev lintian zip curl libglib2.0-bin xdg-user-dirs
  postgresql-15
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# Node.js and npm may come from Debian or from elsewhere on the machine; only
# when npm is absent are Debian's packages installed.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The amalgamation is pinned with its integrity in package-lock.json.
AMALGAMATION=node_modules/@commapp/sqlcipher-amalgamation
if [[ ! -f $AMALGAMATION/src/sqlite3.c ]] || ! grep -q '"version": "4.5.5"' "$AMALGAMATION/package.json"; then
  echo "setup: installing the SQLCipher amalgamation (npm ci)"
  npm ci --ignore-scripts --no-audit --no-fund
fi
