/*
 * Keeps idempotent answers in the table idempotency_keys through the caller's session. claim first
 * deletes keys older than 24 hours, then tries to insert the (user, endpoint, key) triple. If the
 * insert wins, the caller does the work and later calls keep_answer or forget with the returned
 * id. If another row already holds the triple, claim reads it back and reports either its kept
 * answer or a reuse with another body.
 */
#include "backend/services/idempotency_keys.hpp"

#include <chrono>

#include "backend/core/clock.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/database/database_error.hpp"

namespace tikro::services {

namespace {

constexpr auto kKeyLifetime = std::chrono::hours(24);

}  // namespace

bool IdempotencyKeys::valid_key(std::string_view key) {
  // Lengths are in bytes, and 0x21 to 0x7e excludes space and control bytes: "abcd-123" passes,
  // while "abcd 123" and a 7-byte key fail.
  if (key.size() < 8 || key.size() > 128) return false;
  for (unsigned char c : key) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string IdempotencyKeys::request_hash(std::string_view body) { return core::hex_encode(core::sha256(body)); }

IdempotencyClaim IdempotencyKeys::claim(std::int64_t user_id, std::string_view endpoint, std::string_view key,
                                        std::string_view request_hash) {
  const core::UtcTime now = core::utc_now();
  // Purging first lets an expired key be claimed afresh: a row created 25 hours ago is deleted
  // here, so the insert below succeeds instead of conflicting.
  session_.execute("DELETE FROM idempotency_keys WHERE created_at < ?", {now - kKeyLifetime});
  const db::Params identity{user_id, std::string(endpoint), std::string(key)};
  // RETURNING yields an id only when a row was written; on a duplicate triple DO NOTHING returns
  // no row, and `claimed` is empty.
  auto claimed = session_.scalar_int(
      R"sql(
      INSERT INTO idempotency_keys (user_id, endpoint, idempotency_key, request_hash, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?)
      ON CONFLICT (user_id, endpoint, idempotency_key) DO NOTHING
      RETURNING id)sql",
      {user_id, std::string(endpoint), std::string(key), std::string(request_hash), now, now});
  IdempotencyClaim outcome;
  if (claimed) {
    outcome.claimed = *claimed;
    return outcome;
  }
  auto row = session_.query_one(
      "SELECT request_hash, status_code, response_body FROM idempotency_keys"
      " WHERE user_id = ? AND endpoint = ? AND idempotency_key = ?",
      identity);
  // The holder committed a claim without its answer, or gave the key up
  // between the insert and this read: either way, ask the client to retry.
  if (!row || !row->optional_int("status_code")) {
    throw db::DatabaseError(db::DatabaseErrorKind::kBusy, "an idempotency key is being answered");
  }
  // Same key with a different body hash: only `reused` is set, and neither `claimed` nor `kept`
  // is.
  if (row->get_text("request_hash") != request_hash) {
    outcome.reused = true;
    return outcome;
  }
  // The status is known to be present from the check above; a null body becomes empty text.
  outcome.kept = KeptAnswer{static_cast<int>(*row->optional_int("status_code")),
                            row->optional_text("response_body").value_or("")};
  return outcome;
}

void IdempotencyKeys::keep_answer(std::int64_t claim_id, int status, std::string_view body) {
  session_.execute("UPDATE idempotency_keys SET status_code = ?, response_body = ?, updated_at = ? WHERE id = ?",
                   {std::int64_t{status}, std::string(body), core::utc_now(), claim_id});
}

void IdempotencyKeys::forget(std::int64_t claim_id) {
  session_.execute("DELETE FROM idempotency_keys WHERE id = ?", {claim_id});
}

}  // namespace tikro::services
