#pragma once
// Declarations of the database's tables and the DDL generated from them.
//
// A table is a list of columns, table-level constraints and indexes, plus the
// created/updated timestamp pair where the table carries it. The generator
// writes SQLite DDL in the form an ORM emits (one column per line, named
// constraints after the columns) and names every constraint and index by the
// shared rules:
//   index              ix_<table>_<first column>
//   unique (unnamed)   uq_<table>_<first column>
//   check              ck_<table>_<constraint's own name>
//   foreign key        fk_<table>_<first column>_<referenced table>
//   primary key        pk_<table>
// A constraint or index declared with a name keeps that name.
//
// The names live in tikro::db::schema, apart from the session's row readers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::db::schema {

enum class SqlType { Integer, Varchar, Text, Numeric, Boolean, Date, DateTime, Time, Json };

struct ForeignKey {
  std::string table;
  std::string column = "id";
  std::string on_delete;  // e.g. "CASCADE"; empty: no ON DELETE clause
};

struct Column {
  std::string name;
  SqlType type = SqlType::Integer;
  int length = 0;     // VARCHAR(length); 0 writes a bare VARCHAR
  int precision = 0;  // NUMERIC(precision, scale)
  int scale = 0;
  bool nullable = true;
  std::string default_sql;  // the DEFAULT clause's SQL text (already quoted); empty: none
  bool unique = false;
  bool primary_key = false;
  bool index = false;
  std::optional<ForeignKey> fk;

  // Builders, so declarations read as one line per column.
  Column& not_null() { nullable = false; return *this; }
  Column& default_value(std::string sql) { default_sql = std::move(sql); return *this; }
  Column& default_text(std::string_view text);  // quotes the text as an SQL literal
  Column& unique_key() { unique = true; return *this; }
  Column& indexed() { index = true; return *this; }
  Column& primary() { primary_key = true; nullable = false; return *this; }
  Column& references(std::string table, std::string on_delete = {}) {
    fk = ForeignKey{std::move(table), "id", std::move(on_delete)};
    return *this;
  }

  // The column's SQL type as written in DDL: INTEGER, VARCHAR(80), NUMERIC(14, 2), ...
  std::string type_sql() const;
};

Column integer(std::string name);
Column varchar(std::string name, int length = 0);
Column text(std::string name);
Column numeric(std::string name, int precision, int scale);
Column boolean(std::string name);
Column date(std::string name);
Column datetime(std::string name);
Column time(std::string name);
Column json(std::string name);

// The usual integer primary key (a SQLite row id).
Column id_column();

// Shorthands for the two stored decimal forms.
inline Column money(std::string name) { return numeric(std::move(name), 14, 2); }
inline Column quantity(std::string name) { return numeric(std::move(name), 14, 3); }

struct Constraint {
  enum class Kind { PrimaryKey, Unique, Check };
  Kind kind = Kind::Unique;
  std::vector<std::string> columns;  // primary key and unique
  std::string name;                  // own name; empty: named by the rules
  std::string check_sql;             // check only
};

Constraint unique_constraint(std::vector<std::string> columns, std::string name = {});
Constraint primary_key_constraint(std::vector<std::string> columns);
// `name` is the check's own name; the stored name becomes ck_<table>_<name>.
Constraint check_constraint(std::string name, std::string sql);

struct Index {
  std::vector<std::string> columns;
  std::string name;  // empty: ix_<table>_<first column>
  bool unique = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Constraint> constraints;
  std::vector<Index> indexes;
  bool timestamps = false;  // appends created_at and updated_at (DATETIME NOT NULL)

  // Declared columns followed by the timestamp pair when the table has it.
  std::vector<Column> all_columns() const;
  // The column of that name, or nullptr.
  std::optional<Column> column(std::string_view column_name) const;
};

// Names given by the rules above.
std::string index_name(const Table& table, const Index& index);
std::string constraint_name(const Table& table, const Constraint& constraint);
std::string foreign_key_name(const Table& table, const Column& column);

// "CREATE TABLE name (...)" (with IF NOT EXISTS when asked).
std::string create_table_sql(const Table& table, bool if_not_exists = false);
// Every index of the table: the column-level `indexed` ones in column order,
// then the declared ones.
std::vector<Index> table_indexes(const Table& table);
std::string create_index_sql(const Table& table, const Index& index, bool if_not_exists = false);
// create_index_sql for every index of the table.
std::vector<std::string> create_indexes_sql(const Table& table, bool if_not_exists = false);

// Quotes text as an SQL string literal ('it''s').
std::string sql_literal(std::string_view text);

}  // namespace tikro::db::schema
