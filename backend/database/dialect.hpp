#pragma once
// The SQL dialect of a backend, for the few places that must differ (schema
// DDL, catalog queries, triggers). Services never ask.
namespace tikro::db {

enum class Dialect { kSqlite, kPostgres };

}  // namespace tikro::db
