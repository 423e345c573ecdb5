#pragma once
// Reading a database's shape for tests and for review: the full text of
// sqlite_master, a table's columns, and row counts.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/database/session.hpp"

namespace tikro::testing {

// One line per schema object, ordered by type and name:
// "type name ON tbl_name\n<sql>\n" (internal autoindexes have no sql).
std::string dump_sqlite_master(db::Session& session);

struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  std::string default_sql;  // empty when there is none
};
std::vector<ColumnInfo> table_columns(db::Session& session, const std::string& table);

// Row count of every table in the database.
std::map<std::string, std::int64_t> row_counts(db::Session& session);

}  // namespace tikro::testing
