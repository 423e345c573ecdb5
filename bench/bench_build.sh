# Sourced by the benchmark scripts (from the repository's root).
#   bench_build TARGET...   builds the programs in $BUILD_DIR (default
#                           build-bench/, Release, configured on first use)
#   bench_folder [FOLDER]   sets $folder to FOLDER, or to a fresh folder
#                           under the temporary folder removed at exit.
# FOLDER should be on the disk the data root lives on.
BUILD_DIR=${BUILD_DIR:-build-bench}

bench_build() {
  if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    CXX=${CXX:-g++-12} CC=${CC:-gcc-12} cmake -S . -B "$BUILD_DIR" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DTIKRO_BUILD_TESTS=OFF -DTIKRO_BUILD_BENCH=ON
  fi
  cmake --build "$BUILD_DIR" --target "$@" -j2
}

bench_folder() {
  folder=${1:-}
  if [[ -z $folder ]]; then
    folder=$(mktemp -d "${TMPDIR:-/tmp}/tikro-bench-XXXXXX")
    _tikro_bench_cleanup=$folder
    trap 'rm -rf "$_tikro_bench_cleanup"; declare -F stop_test_postgres >/dev/null && stop_test_postgres' EXIT
  fi
}
