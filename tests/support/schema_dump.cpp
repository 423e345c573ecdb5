#include "tests/support/schema_dump.hpp"

namespace tikro::testing {

std::string dump_sqlite_master(db::Session& session) {
  std::string out;
  for (const db::Row& row :
       session.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
    // A NULL sql becomes an empty line, so every object always takes exactly two lines.
    out += row.get_text(0) + " " + row.get_text(1) + " ON " + row.get_text(2) + "\n" +
           row.optional_text(3).value_or("") + "\n";
  }
  return out;
}

std::vector<ColumnInfo> table_columns(db::Session& session, const std::string& table) {
  std::vector<ColumnInfo> out;
  for (const db::Row& row :
       session.query("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?) ORDER BY cid", {table})) {
    out.push_back({row.get_text(0), row.get_text(1), row.get_int(2) != 0, row.optional_text(3).value_or("")});
  }
  return out;
}

std::map<std::string, std::int64_t> row_counts(db::Session& session) {
  std::map<std::string, std::int64_t> out;
  // On PostgreSQL only tables of the current schema are counted, so a test's own schema; on SQLite
  // its internal sqlite_ tables are left out.
  const char* tables = session.dialect() == db::Dialect::kPostgres
                           ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
                           : "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'";
  for (const db::Row& row : session.query(tables)) {
    const std::string table = row.get_text(0);
    std::string quoted = "\"";
    // Table names can't be bound as parameters, so the name is double-quoted with inner quotes
    // doubled, e.g. my"t becomes "my""t".
    for (char ch : table) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += '"';
    out[table] = *session.scalar_int("SELECT count(*) FROM " + quoted);
  }
  return out;
}

}  // namespace tikro::testing
