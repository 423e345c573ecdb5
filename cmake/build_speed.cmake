# What keeps the build fast; bench/build_time.sh measures it.

# Precompiled headers: the heavy standard and third-party headers that most
# units include, parsed once per build instead of once per unit. Only headers
# that never change with our sources belong here, so that no change of ours
# rebuilds them. The backend layers share one; the test programs share another.
set(TIKRO_BACKEND_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
  <optional> <stdexcept> <string> <string_view> <utility> <vector>
  <nlohmann/json.hpp>)
set(TIKRO_TEST_PCH_HEADERS ${TIKRO_BACKEND_PCH_HEADERS} <gtest/gtest.h> <httplib.h>)

# A compiler cache can serve units built with a precompiled header only when it
# is told that the header's timestamps and macros may be ignored.
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache$" AND NOT CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "SLOPPINESS")
    set(CMAKE_${lang}_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

# mold links the test programs several times faster than the default linker.
option(TIKRO_USE_MOLD "Link with mold when it is installed" ON)
if(TIKRO_USE_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=mold" TIKRO_HAVE_MOLD)
  if(TIKRO_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Unity builds: each library and test program compiles its sources in
# batches of eight, one compiler run a batch, so that the headers and the
# templates they instantiate are compiled once a batch rather than once a
# file (a clean build takes less than half the compiler time). A file's
# private helpers therefore need names of their own within its folder: a
# clash fails the build. TIKRO_UNITY_BUILD=OFF compiles file by file, which
# also shows a file that does not include what it uses.
option(TIKRO_UNITY_BUILD "Compile each target's sources in batches" ON)
#   tikro_unity_build(TARGET [BATCH_SIZE]): eight files a batch unless said.
function(tikro_unity_build target)
  set(batch 8)
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(TIKRO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # Within a batch the compiler takes every file but the batch itself for a
    # header, and warns of a class of a file (declared in its header) that
    # holds a type of the file's own anonymous namespace: harmless here.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Test programs: not optimised (the code under test is, in the libraries) and
# line tables only (file and line in backtraces and gdb), a fraction of the
# full debug information to write and link.
set(TIKRO_TEST_COMPILE_FLAGS -O0 -g1)
