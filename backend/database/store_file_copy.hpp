#pragma once
// A byte copy of a SQLite store's file as one read transaction sees it.
//
// The file is read through SQLite's own handle of it, never through a
// descriptor of ours: closing any descriptor of a file drops every POSIX lock
// this process holds on it (see sqlcipher_keys.cpp). The caller's read
// transaction holds the shared lock, so no commit can write the file while it
// is copied; the copy is the store exactly as of that transaction, still
// encrypted with its own key.
#include <filesystem>

#include <sqlcipher/sqlite3.h>

namespace tikro::db {

// Writes the bytes of `db`'s main database file to the new file `to`
// (created 0600; an existing file is an error). Throws DatabaseError when the
// file cannot be read and std::filesystem::filesystem_error when `to` cannot
// be written; a partly written `to` is removed.
void copy_main_database_file(sqlite3* db, const std::filesystem::path& to);

}  // namespace tikro::db
