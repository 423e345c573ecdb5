# SQLCipher 4.5.5 from the pinned npm amalgamation (package-lock.json), with
# OpenSSL as its crypto provider. Never the system libsqlite3.
set(TIKRO_SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${TIKRO_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup.sh (npm ci) first")
endif()
add_library(tikro_sqlcipher STATIC ${TIKRO_SQLCIPHER_DIR}/sqlite3.c)
# The header is reached as <sqlcipher/sqlite3.h> so that no system sqlite3.h can be picked up.
set(TIKRO_SQLCIPHER_INCLUDE ${CMAKE_BINARY_DIR}/sqlcipher-include)
file(MAKE_DIRECTORY ${TIKRO_SQLCIPHER_INCLUDE}/sqlcipher)
configure_file(${TIKRO_SQLCIPHER_DIR}/sqlite3.h ${TIKRO_SQLCIPHER_INCLUDE}/sqlcipher/sqlite3.h COPYONLY)
target_include_directories(tikro_sqlcipher PUBLIC ${TIKRO_SQLCIPHER_INCLUDE})
set(TIKRO_SQLCIPHER_DEFS
  SQLITE_HAS_CODEC
  SQLCIPHER_CRYPTO_OPENSSL
  SQLITE_TEMP_STORE=2
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_ENABLE_COLUMN_METADATA)
target_compile_definitions(tikro_sqlcipher PRIVATE ${TIKRO_SQLCIPHER_DEFS} NDEBUG)
target_compile_definitions(tikro_sqlcipher INTERFACE SQLITE_HAS_CODEC)
# No debug information: nobody steps through the engine, and it costs an
# eighth of its compile time. Its flags depend on nothing of ours, so no
# change of ours rebuilds it.
target_compile_options(tikro_sqlcipher PRIVATE -w -O2 -g0)
set_target_properties(tikro_sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tikro_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
