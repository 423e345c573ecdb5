#pragma once
// The one error type of the store. It carries the engine's own message (so
// callers can recognise texts such as "file is not a database" or a trigger's
// "invalid_stock_quantity") and a coarse kind. It never carries SQL text or
// bound values, which may hold secrets.
#include <stdexcept>
#include <string>

namespace tikro::db {

enum class DatabaseErrorKind {
  kBusy,         // the file stayed locked by another connection past the busy timeout
  kConstraint,   // a constraint or a trigger refused the change
  kNotADatabase, // the file is encrypted under another key, or not a database
  kMisuse,       // the caller used the layer wrongly (closed session, two statements, ...)
  kOther,
};

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(DatabaseErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  DatabaseErrorKind kind() const noexcept { return kind_; }

 private:
  DatabaseErrorKind kind_;
};

}  // namespace tikro::db
