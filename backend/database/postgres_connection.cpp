/*
 * Runs statements on a PostgreSQL server through libpq and turns its answers into Rows or
 * DatabaseErrors. The constructor opens the connection and sets up the session. run() numbers the
 * placeholders through a per-connection cache, binds each Param as text (a Blob as binary bytea)
 * and executes; execute() and query() then read the changed-row count or the rows from its Result.
 * Transactions follow begin, then commit or rollback, which ask libpq for the server's transaction
 * status instead of keeping their own flag; reader_ marks a REPEATABLE READ transaction so that
 * its serialization failures get their own busy message.
 */
#include "backend/database/postgres_connection.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>

#include "backend/core/ascii.hpp"
#include "backend/database/database_error.hpp"

namespace tikro::db {
namespace {

// Type identifiers of the built-in types read specially (pg_type.oid).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTimestampOid = 1114;

// PostgreSQL leaves out a zero fraction and trailing zeros ("14:05:09",
// "14:05:09.5"); the stored form of the product always has six digits, as
// SQLite keeps it ("14:05:09.000000", "14:05:09.500000").
std::string six_digit_fraction(std::string text) {
  // The search starts at index 10, after the "YYYY-MM-DD" part, so the dot it finds is the one
  // before the fraction.
  const auto dot = text.find('.', 10);
  if (dot == std::string::npos) {
    text += ".000000";
  } else if (text.size() - dot - 1 < 6) {
    // Pads the fraction with zeros: "5" gets five zeros and becomes "500000", while a fraction
    // that already has six digits is left alone.
    text.append(6 - (text.size() - dot - 1), '0');
  }
  return text;
}

// Class 23 holds the integrity violations and P0001 is a raised exception; 40001 is a
// serialization failure, 40P01 a deadlock, and 55P03 and 55006 are lock or object-in-use refusals,
// all of which are reported as kBusy.
DatabaseErrorKind kind_of_state(std::string_view state) {
  if (state.starts_with("23") || state == "P0001") return DatabaseErrorKind::kConstraint;
  if (state == "40001" || state == "40P01" || state == "55P03" || state == "55006") return DatabaseErrorKind::kBusy;
  return DatabaseErrorKind::kOther;
}

// The server's primary message. Data errors quote the offending input after
// ': "'; that part is cut, since a bound value may be a secret.
std::string message_of(const PGresult* result, PGconn* conn) {
  // The result's primary message is preferred; without a result, the connection's last error text
  // is used.
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message(core::trim_ascii(primary != nullptr ? primary : PQerrorMessage(conn)));
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Class 22 holds the data exceptions. Only these are cut, so "invalid input syntax for type
  // integer: "abc"" keeps only the part before ': "'.
  if (state != nullptr && std::string_view(state).starts_with("22")) {
    if (auto cut = message.find(": \""); cut != std::string::npos) message.erase(cut);
  }
  // A message that is empty after trimming would give an error with no text, so a fixed sentence
  // is used.
  if (message.empty()) message = "the database server did not answer";
  return message;
}

[[noreturn]] void throw_result_error(const PGresult* result, PGconn* conn) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // A missing SQLSTATE, as when there is no result at all, is always kOther, never busy or
  // constraint.
  DatabaseErrorKind kind = state != nullptr ? kind_of_state(state) : DatabaseErrorKind::kOther;
  throw DatabaseError(kind, message_of(result, conn));
}

StoredValue read_value(const PGresult* result, int row, int column) {
  // NULL is tested first because PQgetvalue gives an empty string for it, which could not be told
  // apart from empty text.
  if (PQgetisnull(result, row, column)) return std::monostate{};
  const char* text = PQgetvalue(result, row, column);
  const auto length = static_cast<std::size_t>(PQgetlength(result, row, column));
  switch (PQftype(result, column)) {
    case kBoolOid:
      // Text-format booleans arrive as "t" or "f", and anything but 't' reads as 0.
      return std::int64_t{text[0] == 't' ? 1 : 0};
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(text, text + length, value);
      // A value that does not parse in full falls through to the plain text at the end instead of
      // failing.
      if (ec == std::errc() && end == text + length) return value;
      break;
    }
    case kFloat4Oid:
    case kFloat8Oid: {
      double value = 0;
      auto [end, ec] = std::from_chars(text, text + length, value);
      if (ec == std::errc() && end == text + length) return value;
      break;
    }
    case kByteaOid: {
      std::size_t size = 0;
      // Bytea in text format arrives escaped. PQunescapeBytea decodes it into memory that libpq
      // allocates, which is freed with PQfreemem once it is copied into the Blob.
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      if (bytes == nullptr) throw DatabaseError(DatabaseErrorKind::kOther, "out of memory reading bytes");
      Blob blob{std::string(reinterpret_cast<const char*>(bytes), size)};
      PQfreemem(bytes);
      return blob;
    }
    case kTimestampOid:
      // Because the session uses the ISO DateStyle, a timestamp arrives as "YYYY-MM-DD
      // HH:MM:SS[.f]", and only its fraction is widened.
      return six_digit_fraction(std::string(text, length));
    default:
      break;
  }
  // NUMERIC, date, text, unknown types and unparsable numbers are all kept as the server's exact
  // text.
  return std::string(text, length);
}

}  // namespace

// Lets Result, a unique_ptr, free a PGresult with PQclear whenever it leaves scope, including on a
// throw.
void PostgresConnection::ResultCloser::operator()(pg_result* result) const noexcept { PQclear(result); }

PostgresConnection::PostgresConnection(const std::string& dsn, std::chrono::milliseconds busy_timeout) {
  // Keywords before "dbname" are defaults: the connection string overrides them.
  const char* keywords[] = {"sslmode", "connect_timeout", "keepalives", "keepalives_idle", "application_name",
                            "dbname", nullptr};
  // With expand_dbname=1 the dsn in the dbname slot is parsed as a full connection string, and
  // entries that come later win, so its own settings replace these.
  const char* values[] = {"require", "10", "1", "30", "TIKRO Brio", dsn.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  // PQconnectdbParams gives null only when libpq cannot allocate the connection object; any other
  // failure shows up in PQstatus.
  if (conn_ == nullptr) throw DatabaseError(DatabaseErrorKind::kOther, "out of memory opening the database");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message(core::trim_ascii(PQerrorMessage(conn_)));
    // A failed PGconn must still be freed with PQfinish.
    PQfinish(conn_);
    conn_ = nullptr;
    throw DatabaseError(DatabaseErrorKind::kOther, "could not connect to the database server: " + message);
  }
  try {
    // One round trip for the whole session setup.
    command(("SET TIME ZONE 'UTC'; SET DateStyle = 'ISO, YMD'; SET client_encoding = 'UTF8'; "
             "SET lock_timeout = '" +
             std::to_string(busy_timeout.count()) + "ms'")
                .c_str());
  } catch (...) {
    // A constructor that throws never runs the destructor, so the connection is closed here before
    // the exception is rethrown.
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

PostgresConnection::~PostgresConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

const NumberedSql& PostgresConnection::numbered(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // Once 512 texts are held the whole map is dropped, not one entry. A reference handed out
  // earlier then dangles, so run() uses it before any further call.
  if (cache_.size() >= 512) cache_.clear();
  return cache_.emplace(std::move(key), number_placeholders(sql)).first->second;
}

// PQexec sends the text without parameters and may run several statements. A null result reads as
// PGRES_FATAL_ERROR, and throw_result_error then takes the connection's message.
void PostgresConnection::command(const char* sql) {
  Result result(PQexec(conn_, sql));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_result_error(result.get(), conn_);
}

PostgresConnection::Result PostgresConnection::run(std::string_view sql, const Params& params) {
  const NumberedSql& statement = numbered(sql);
  // A count mismatch is caught as kMisuse before anything is sent; for example "SELECT ? + ?" with
  // one Param fails here.
  if (statement.parameters != params.size()) {
    throw DatabaseError(DatabaseErrorKind::kMisuse, "statement expects " + std::to_string(statement.parameters) +
                                                        " parameters, got " + std::to_string(params.size()));
  }
  const std::size_t n = params.size();
  // texts owns the decimal strings of integers so that their c_str() pointers live until
  // PQexecParams returns. String values point into the Params themselves and blobs into their
  // bytes.
  std::vector<std::string> texts(n);
  // Type 0 leaves each type to the server, and a null entry in values sends SQL NULL, which is why
  // a NULL Param skips the rest of the loop body.
  std::vector<Oid> types(n, 0);
  std::vector<const char*> values(n, nullptr);
  std::vector<int> lengths(n, 0);
  std::vector<int> formats(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& value = params[i].value();
    if (std::holds_alternative<std::monostate>(value)) continue;
    if (auto number = std::get_if<std::int64_t>(&value)) {
      texts[i] = std::to_string(*number);
    } else if (auto text = std::get_if<std::string>(&value)) {
      values[i] = text->c_str();
      lengths[i] = static_cast<int>(text->size());
      continue;
    } else {
      const auto& bytes = std::get<Blob>(value).bytes;
      values[i] = bytes.data();
      lengths[i] = static_cast<int>(bytes.size());
      // Format 1 sends a blob's bytes raw, typed as bytea, so zero bytes pass without escaping;
      // every other value goes as text.
      formats[i] = 1;
      types[i] = kByteaOid;
      continue;
    }
    // Only integers reach these lines, because strings and blobs continue above.
    values[i] = texts[i].c_str();
    lengths[i] = static_cast<int>(texts[i].size());
  }
  // resultFormat 0 asks for text results, which read_value parses.
  Result result(PQexecParams(conn_, statement.sql.c_str(), static_cast<int>(n), types.data(), values.data(),
                             lengths.data(), formats.data(), /*resultFormat=*/0));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // A serialization failure inside a reader transaction is reported as kBusy with the fixed
    // kBusyInReadSession message instead of the server's text.
    if (result && PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) != nullptr &&
        std::string_view(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) == "40001" && reader_) {
      throw DatabaseError(DatabaseErrorKind::kBusy, std::string(kBusyInReadSession));
    }
    throw_result_error(result.get(), conn_);
  }
  return result;
}

std::int64_t PostgresConnection::execute(std::string_view sql, const Params& params) {
  Result result = run(sql, params);
  // PQcmdTuples gives the affected-row count as text, and for commands that report no count it is
  // empty, which becomes 0.
  const char* changed = PQcmdTuples(result.get());
  return changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
}

std::vector<Row> PostgresConnection::query(std::string_view sql, const Params& params) {
  Result result = run(sql, params);
  const int rows = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  // All rows of one result share a single list of column names through one shared_ptr instead of
  // each row copying it.
  auto names = std::make_shared<std::vector<std::string>>();
  for (int c = 0; c < columns; ++c) names->emplace_back(PQfname(result.get(), c));
  std::vector<Row> out;
  out.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<StoredValue> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) values.push_back(read_value(result.get(), r, c));
    out.emplace_back(names, std::move(values));
  }
  return out;
}

// Scripts go through PQexec, so they may hold many statements but no bound values, and any `?` in
// them is not renumbered.
void PostgresConnection::execute_script(std::string_view sql) { command(std::string(sql).c_str()); }

void PostgresConnection::begin(Intent intent, std::string_view /*first_statement*/) {
  // reader_ is set before BEGIN and keeps its value until the next begin(), so run() can tell
  // whether a 40001 came from a reader.
  reader_ = intent == Intent::kRead;
  command(reader_ ? "BEGIN ISOLATION LEVEL REPEATABLE READ" : "BEGIN ISOLATION LEVEL READ COMMITTED");
}

void PostgresConnection::commit() {
  // In the failed state PostgreSQL rejects every statement until the transaction ends, so the
  // transaction is rolled back and the caller is told instead of sending COMMIT.
  if (transaction_failed()) {
    rollback();
    throw DatabaseError(DatabaseErrorKind::kOther, "the transaction failed earlier and was rolled back");
  }
  try {
    Result result(PQexec(conn_, "COMMIT"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) throw_result_error(result.get(), conn_);
    // A transaction the server had to abort answers COMMIT with ROLLBACK.
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
      throw DatabaseError(DatabaseErrorKind::kOther, "the transaction was rolled back by the server");
    }
  } catch (...) {
    // Any failure while committing leads to rollback(), which does nothing if the server has
    // already ended the transaction, and then the exception is rethrown.
    rollback();
    throw;
  }
}

void PostgresConnection::rollback() {
  // When there is no open transaction, including the unknown state of a broken connection,
  // ROLLBACK is not sent.
  if (!in_transaction()) return;
  command("ROLLBACK");
}

bool PostgresConnection::in_transaction() const {
  const auto status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

bool PostgresConnection::transaction_failed() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

// PQstatus reports the state libpq last saw and does not contact the server.
bool PostgresConnection::usable() const { return PQstatus(conn_) == CONNECTION_OK; }

// The name is placed into the SQL text as it is, so it must be a valid identifier.
void PostgresConnection::savepoint(std::string_view name) { command(("SAVEPOINT " + std::string(name)).c_str()); }

void PostgresConnection::release_savepoint(std::string_view name) {
  command(("RELEASE SAVEPOINT " + std::string(name)).c_str());
}

void PostgresConnection::rollback_to_savepoint(std::string_view name) {
  command(("ROLLBACK TO SAVEPOINT " + std::string(name)).c_str());
}

}  // namespace tikro::db
