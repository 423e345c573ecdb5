#!/usr/bin/env bash
# The Debian package as a user meets it: scripts/package.sh builds it (lintian
# finds no error), it holds the program under /opt/tikro-brio with its menu
# entry and icon, its dependencies were computed, and the program extracted
# with dpkg -x starts from there as an installed copy and serves its screens.
#   debian_package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

BUILD_DIR=$build "$source_dir/scripts/package.sh"
version=$(sed -n 's/.*kProgramVersion = "\([^"]*\)".*/\1/p' "$source_dir/backend/core/version.hpp")
deb=$build/packages/tikro-brio_${version}_amd64.deb
[[ -f $deb ]] || fail "no $deb"

contents=$(dpkg-deb --contents "$deb")
for entry in "-rwxr-xr-x root/root .* ./opt/tikro-brio/TIKRO-Brio$" \
             "-rw-r--r-- root/root .* ./opt/tikro-brio/tikro-brio-window.so$" \
             " ./opt/tikro-brio/TIKRO-Brio.packaged$" \
             " ./opt/tikro-brio/version.json$" \
             " ./opt/tikro-brio/apps/pos-desktop/dist/index.html$" \
             "-rwxr-xr-x root/root .* ./opt/tikro-brio/scripts/apply-update.sh$" \
             " ./usr/share/applications/tikro-brio.desktop$" \
             " ./usr/share/icons/hicolor/scalable/apps/tikro-brio.svg$" \
             " ./usr/share/doc/tikro-brio/copyright$"; do
  grep -Eq -- "$entry" <<<"$contents" || fail "the package lacks $entry"
done
if grep -q '\.env$' <<<"$contents"; then fail "the package carries a .env file"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"

work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -x "$deb" "$work/root"
program=$work/root/opt/tikro-brio
mkdir -p "$work/home"
run() { env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

report=$(run "$program/TIKRO-Brio" --print-configuration)
grep -qx "TIKRO Brio $version" <<<"$report" || fail "report: $report"
grep -qx "build: packaged" <<<"$report" || fail "not packaged: $report"
grep -qx "program folder: $program" <<<"$report" || fail "program folder: $report"
grep -qx "data root: $work/home/.local/share/TIKRO Brio" <<<"$report" || fail "data root: $report"

# The screen gateway serves the package's screens.
# Started straight from this shell (env execs the program, so $! is the
# program itself and the clean-up stops it), its output kept in files so that
# nothing left behind holds the test runner's pipe.
env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 TIKRO_SCREEN_HOST=127.0.0.1 TIKRO_SCREEN_PORT=0 \
  "$program/TIKRO-Brio" --serve-screen >"$work/screen.out" 2>"$work/screen.log" &
server=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/screen.log" | head -1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "the screen gateway did not start: $(cat "$work/screen.log")"
page=$(curl -sf "http://127.0.0.1:$port/")
[[ $page == "$(cat "$program/apps/pos-desktop/dist/index.html")" ]] || fail "the gateway answered another page"
echo "package check passed: $deb"
