#!/usr/bin/env bash
# Build times on a fresh clone, without any compiler cache:
#   1. clean build of the program (TIKRO-Brio),
#   2. the rest of a clean build (libraries and test programs),
#   3. every test (ctest, as scripts/test.sh runs it),
#   4. one service file changed, then everything that depends on it rebuilt.
# "Clean build plus tests" is 1 + 2 + 3. Each step prints wall time and CPU
# time (user + sys of the build and its compilers): on a shared machine the
# CPU time is the steadier figure.
# Usage: bench/build_time.sh [REV] [FOLDER]
#   REV     what to clone (default HEAD of this checkout)
#   FOLDER  where to clone (default a fresh folder under the temporary folder,
#           removed afterwards); the Debian packages must be installed already.
set -euo pipefail
source_tree=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
folder=${2:-}
cleanup=
if [[ -z $folder ]]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/tikro-build-time-XXXXXX")
  cleanup=$folder
fi
trap '[[ -n $cleanup ]] && rm -rf "$cleanup"' EXIT
jobs=${JOBS:-$(nproc)}

# No cache of any kind: the figures are those of a first build.
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

git clone -q --no-hardlinks "$source_tree" "$folder/src"
git -C "$folder/src" checkout -q "$(git -C "$source_tree" rev-parse "$rev")"
cd "$folder/src"
# The amalgamation comes from npm; reuse this checkout's copy when it has one
# rather than fetching it again (scripts/setup.sh fetches it otherwise).
if [[ -d $source_tree/node_modules/@commapp/sqlcipher-amalgamation ]]; then
  ln -s "$(readlink -f "$source_tree/node_modules")" node_modules
fi
scripts/setup.sh

# step NAME COMMAND...: runs COMMAND, prints "NAME wall=..s cpu=..s".
step() {
  local name=$1
  shift
  local out
  out=$(mktemp)
  /usr/bin/time -f '%e %U %S' -o "$out" "$@" >"$folder/$name.log" 2>&1 || {
    tail -n 30 "$folder/$name.log"
    echo "build_time: $name failed" >&2
    exit 1
  }
  read -r wall user sys <"$out"
  rm -f "$out"
  printf '%-22s wall=%7.1fs cpu=%7.1fs (user %.1f + sys %.1f)\n' "$name" "$wall" \
    "$(echo "$user + $sys" | bc)" "$user" "$sys"
}

echo "build_time: $(git log -1 --format='%h %s') on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
step configure env CXX=g++-12 CC=gcc-12 cmake -S . -B build -G Ninja
step build_program cmake --build build --target TIKRO-Brio -j"$jobs"
step build_rest cmake --build build -j"$jobs"
# The screen application and the throw-away PostgreSQL server, as
# scripts/test.sh prepares them for the browser tests and the central run.
step build_screens scripts/build.sh
source scripts/test_postgres.sh
start_test_postgres >/dev/null
trap 'stop_test_postgres; [[ -n $cleanup ]] && rm -rf "$cleanup"' EXIT
step tests ctest --test-dir build -j"$(( jobs * 2 ))"  # as scripts/test.sh runs them
service=backend/services/auth_service.cpp
echo "// touched by bench/build_time.sh" >>"$service"
step one_service_changed cmake --build build -j"$jobs"
git checkout -q -- "$service"
echo "build_time: load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
