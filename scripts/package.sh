#!/usr/bin/env bash
# Builds the program and its installer, stages one tree from them, and makes
# from that same tree:
#   build/packages/TIKRO-Brio-Setup-<version>.zip   the installer beside its payload
#   build/packages/tikro-brio_<version>_amd64.deb    CPack (dpkg-shlibdeps), checked by lintian
# BUILD_DIR may be set by the caller.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

scripts/build.sh --target TIKRO-Brio TIKRO-Brio-Setup tikro_desktop_window

version=$(sed -n 's/.*kProgramVersion = "\([^"]*\)".*/\1/p' backend/core/version.hpp)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
if [[ -z $version || $version != "$project_version" ]]; then
  echo "package: backend/core/version.hpp says '$version', CMakeLists.txt '$project_version'" >&2
  exit 1
fi

stage=$BUILD_DIR/stage
payload=$stage/payload
rm -rf "$stage"
mkdir -p "$payload/scripts" "$payload/apps/pos-desktop" "$BUILD_DIR/packages"

# The payload: everything the program needs beside its executable.
strip --strip-unneeded -o "$payload/TIKRO-Brio" "$BUILD_DIR/TIKRO-Brio"
strip --strip-unneeded -o "$payload/tikro-brio-window.so" "$BUILD_DIR/tikro-brio-window.so"
chmod 0755 "$payload/TIKRO-Brio"
chmod 0644 "$payload/tikro-brio-window.so"
cp -R apps/pos-desktop/dist "$payload/apps/pos-desktop/dist"
install -m 0755 scripts/apply-update.sh "$payload/scripts/apply-update.sh"
install -m 0644 installer/tikro-brio.svg "$payload/tikro-brio.svg"
: > "$payload/TIKRO-Brio.packaged"
printf '{"version": "%s"}\n' "$version" > "$payload/version.json"
find "$payload" -type d -exec chmod 0755 {} +
find "$payload" -type f ! -name TIKRO-Brio ! -name '*.sh' -exec chmod 0644 {} +

# The installer: TIKRO-Brio-Setup beside the same payload, as a ZIP.
setup=$stage/TIKRO-Brio-Setup-$version
mkdir -p "$setup"
strip --strip-unneeded -o "$setup/TIKRO-Brio-Setup" "$BUILD_DIR/TIKRO-Brio-Setup"
chmod 0755 "$setup/TIKRO-Brio-Setup"
install -m 0644 installer/tikro-brio.svg "$setup/tikro-brio.svg"
cp -a "$payload" "$setup/payload"
rm -f "$BUILD_DIR/packages/TIKRO-Brio-Setup-$version.zip"
(cd "$stage" && zip -qrX "../packages/TIKRO-Brio-Setup-$version.zip" "TIKRO-Brio-Setup-$version")

# What the Debian package adds under /usr: the menu entry, the icon and the
# documents Debian asks for.
share=$stage/usr/share
install -D -m 0644 installer/tikro-brio.desktop "$share/applications/tikro-brio.desktop"
install -D -m 0644 installer/tikro-brio.svg "$share/icons/hicolor/scalable/apps/tikro-brio.svg"
install -D -m 0644 installer/debian/copyright "$share/doc/tikro-brio/copyright"
mkdir -p "$share/lintian/overrides"
install -m 0644 installer/debian/lintian-overrides "$share/lintian/overrides/tikro-brio"
printf 'tikro-brio (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- Nimbral <soporte@tikro.example>  %s\n' \
  "$version" "$version" "$(date -R -u -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" \
  | gzip -9n > "$share/doc/tikro-brio/changelog.gz"
chmod 0644 "$share/doc/tikro-brio/changelog.gz"
find "$stage/usr" -type d -exec chmod 0755 {} +

rm -f "$BUILD_DIR/packages/tikro-brio_${version}_amd64.deb"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$BUILD_DIR/packages/tikro-brio_${version}_amd64.deb
[[ -f $deb ]] || { echo "package: CPack made no $deb" >&2; exit 1; }

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb"
else
  echo "package: lintian is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
echo "$deb"
echo "$BUILD_DIR/packages/TIKRO-Brio-Setup-$version.zip"
