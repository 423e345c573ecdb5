#pragma once
// The answers of writes that a client may send again with the same
// Idempotency-Key: the first request with a key claims it for its user and
// endpoint inside its own transaction and keeps its answer there before the
// commit; a repeat with the same body gets that answer back without doing
// anything, a repeat with another body is refused. Keys last 24 hours.
//
// The claim is an insert that waits for a concurrent holder of the same key
// to finish (PostgreSQL's unique index; SQLite's write lock), so two requests
// with one key never both do the work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kIdempotencyKeyInvalid = "idempotency_key_invalid";
inline constexpr std::string_view kIdempotencyKeyReused = "idempotency_key_reused";

struct KeptAnswer {
  int status = 0;
  std::string body;
};

struct IdempotencyClaim {
  std::optional<std::int64_t> claimed;  // this request does the work
  std::optional<KeptAnswer> kept;       // an earlier request with the same body did it
  bool reused = false;                  // the key came earlier with another body
};

class IdempotencyKeys {
 public:
  explicit IdempotencyKeys(db::Session& session) : session_(session) {}

  // 8 to 128 visible ASCII characters.
  static bool valid_key(std::string_view key);
  // Lowercase hex SHA-256 of the request body.
  static std::string request_hash(std::string_view body);

  // Claims the key (forgetting keys older than a day first); joins the
  // caller's transaction and never commits.
  IdempotencyClaim claim(std::int64_t user_id, std::string_view endpoint, std::string_view key,
                         std::string_view request_hash);
  // Keeps the answer of a claimed key, in the caller's transaction.
  void keep_answer(std::int64_t claim_id, int status, std::string_view body);
  // Drops a claim whose request failed, in the caller's transaction.
  void forget(std::int64_t claim_id);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
