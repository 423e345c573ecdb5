#include "backend/database/table.hpp"

#include <stdexcept>

namespace tikro::db::schema {
namespace {

Column make(std::string name, SqlType type) {
  Column column;
  column.name = std::move(name);
  column.type = type;
  return column;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

const std::string& first_column(const Table& table, const std::vector<std::string>& columns) {
  if (columns.empty()) {
    throw std::logic_error("constraint or index without columns on table " + table.name);
  }
  return columns.front();
}

}  // namespace

Column& Column::default_text(std::string_view text) {
  default_sql = sql_literal(text);
  return *this;
}

std::string Column::type_sql() const {
  switch (type) {
    case SqlType::Integer: return "INTEGER";
    case SqlType::Varchar: return length > 0 ? "VARCHAR(" + std::to_string(length) + ")" : "VARCHAR";
    case SqlType::Text: return "TEXT";
    case SqlType::Numeric:
      return "NUMERIC(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    case SqlType::Boolean: return "BOOLEAN";
    case SqlType::Date: return "DATE";
    case SqlType::DateTime: return "DATETIME";
    case SqlType::Time: return "TIME";
    case SqlType::Json: return "JSON";
  }
  throw std::logic_error("unknown column type");
}

Column integer(std::string name) { return make(std::move(name), SqlType::Integer); }
Column varchar(std::string name, int length) {
  Column column = make(std::move(name), SqlType::Varchar);
  column.length = length;
  return column;
}
Column text(std::string name) { return make(std::move(name), SqlType::Text); }
Column numeric(std::string name, int precision, int scale) {
  Column column = make(std::move(name), SqlType::Numeric);
  column.precision = precision;
  column.scale = scale;
  return column;
}
Column boolean(std::string name) { return make(std::move(name), SqlType::Boolean); }
Column date(std::string name) { return make(std::move(name), SqlType::Date); }
Column datetime(std::string name) { return make(std::move(name), SqlType::DateTime); }
Column time(std::string name) { return make(std::move(name), SqlType::Time); }
Column json(std::string name) { return make(std::move(name), SqlType::Json); }
Column id_column() { return integer("id").primary(); }

Constraint unique_constraint(std::vector<std::string> columns, std::string name) {
  return Constraint{Constraint::Kind::Unique, std::move(columns), std::move(name), {}};
}
Constraint primary_key_constraint(std::vector<std::string> columns) {
  return Constraint{Constraint::Kind::PrimaryKey, std::move(columns), {}, {}};
}
Constraint check_constraint(std::string name, std::string sql) {
  return Constraint{Constraint::Kind::Check, {}, std::move(name), std::move(sql)};
}

std::vector<Column> Table::all_columns() const {
  std::vector<Column> out = columns;
  if (timestamps) {
    out.push_back(datetime("created_at").not_null());
    out.push_back(datetime("updated_at").not_null());
  }
  return out;
}

std::optional<Column> Table::column(std::string_view column_name) const {
  for (const Column& c : all_columns()) {
    if (c.name == column_name) return c;
  }
  return std::nullopt;
}

std::string index_name(const Table& table, const Index& index) {
  if (!index.name.empty()) return index.name;
  return "ix_" + table.name + "_" + first_column(table, index.columns);
}

std::string constraint_name(const Table& table, const Constraint& constraint) {
  switch (constraint.kind) {
    case Constraint::Kind::PrimaryKey: return "pk_" + table.name;
    case Constraint::Kind::Unique:
      if (!constraint.name.empty()) return constraint.name;
      return "uq_" + table.name + "_" + first_column(table, constraint.columns);
    case Constraint::Kind::Check: return "ck_" + table.name + "_" + constraint.name;
  }
  throw std::logic_error("unknown constraint kind");
}

std::string foreign_key_name(const Table& table, const Column& column) {
  return "fk_" + table.name + "_" + column.name + "_" + column.fk->table;
}

std::string create_table_sql(const Table& table, bool if_not_exists) {
  const std::vector<Column> columns = table.all_columns();
  std::vector<std::string> lines;

  std::vector<std::string> primary;
  for (const Column& c : columns) {
    std::string line = c.name + " " + c.type_sql();
    if (!c.default_sql.empty()) line += " DEFAULT " + c.default_sql;
    if (!c.nullable) line += " NOT NULL";
    lines.push_back(std::move(line));
    if (c.primary_key) primary.push_back(c.name);
  }

  // The primary key comes first: from the columns, or from one declared constraint.
  std::vector<const Constraint*> others;
  for (const Constraint& constraint : table.constraints) {
    if (constraint.kind == Constraint::Kind::PrimaryKey) {
      if (!primary.empty()) throw std::logic_error("two primary keys on table " + table.name);
      primary = constraint.columns;
    } else {
      others.push_back(&constraint);
    }
  }
  if (!primary.empty()) {
    lines.push_back("CONSTRAINT pk_" + table.name + " PRIMARY KEY (" + join(primary, ", ") + ")");
  }
  for (const Column& c : columns) {
    if (c.unique) {
      lines.push_back("CONSTRAINT uq_" + table.name + "_" + c.name + " UNIQUE (" + c.name + ")");
    }
  }
  for (const Constraint* constraint : others) {
    if (constraint->kind == Constraint::Kind::Unique) {
      lines.push_back("CONSTRAINT " + constraint_name(table, *constraint) + " UNIQUE (" +
                      join(constraint->columns, ", ") + ")");
    }
  }
  for (const Constraint* constraint : others) {
    if (constraint->kind == Constraint::Kind::Check) {
      lines.push_back("CONSTRAINT " + constraint_name(table, *constraint) + " CHECK (" +
                      constraint->check_sql + ")");
    }
  }
  for (const Column& c : columns) {
    if (!c.fk) continue;
    std::string line = "CONSTRAINT " + foreign_key_name(table, c) + " FOREIGN KEY(" + c.name +
                       ") REFERENCES " + c.fk->table + " (" + c.fk->column + ")";
    if (!c.fk->on_delete.empty()) line += " ON DELETE " + c.fk->on_delete;
    lines.push_back(std::move(line));
  }

  return std::string("CREATE TABLE ") + (if_not_exists ? "IF NOT EXISTS " : "") + table.name +
         " (\n\t" + join(lines, ", \n\t") + "\n)";
}

std::vector<Index> table_indexes(const Table& table) {
  std::vector<Index> out;
  for (const Column& c : table.columns) {
    if (c.index) out.push_back(Index{{c.name}, {}, false});
  }
  out.insert(out.end(), table.indexes.begin(), table.indexes.end());
  return out;
}

std::string create_index_sql(const Table& table, const Index& index, bool if_not_exists) {
  return std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
         (if_not_exists ? "IF NOT EXISTS " : "") + index_name(table, index) + " ON " + table.name +
         " (" + join(index.columns, ", ") + ")";
}

std::vector<std::string> create_indexes_sql(const Table& table, bool if_not_exists) {
  std::vector<std::string> out;
  for (const Index& index : table_indexes(table)) {
    out.push_back(create_index_sql(table, index, if_not_exists));
  }
  return out;
}

std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  out += '\'';
  return out;
}

}  // namespace tikro::db::schema
