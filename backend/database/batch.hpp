#pragma once
// Statements over many rows at once: multi-row INSERT ... VALUES and
// "... IN (...)" lists, cut into batches that stay within the parameter
// limit of every store engine. Each batch size gives one SQL text, so a long
// run reuses at most two prepared statements per shape.
//
//   db::insert_rows(session, "INSERT INTO t (a, b) VALUES ", "", rows);        // rows: {{1, "x"}, {2, "y"}}
//   db::query_in(session, "SELECT id FROM t WHERE store_id = ? AND product_id IN (", ")", {store_id}, ids);
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend/database/param.hpp"
#include "backend/database/row.hpp"
#include "backend/database/session.hpp"

namespace tikro::db {

// The most parameters one batch binds (the oldest engine limit, 999).
inline constexpr std::size_t kMaxBatchParams = 999;

// "?, ?, ?" for `count` parameters.
std::string placeholders(std::size_t count);

// Runs `head` + "(?, ...), (?, ...)" + `tail` for every batch of `rows`
// (all of the same width) and returns what the statements answer (the rows
// of a RETURNING clause, in batch order; nothing without one).
std::vector<Row> insert_rows(Session& session, std::string_view head, std::string_view tail,
                             const std::vector<Params>& rows);

// Runs `head` + "?, ?, ..." + `tail` for every batch of `keys`, binding
// `before` ahead of each batch's keys, and returns the answered rows. For
// reads and writes that name their rows by a list of keys.
std::vector<Row> query_in(Session& session, std::string_view head, std::string_view tail, const Params& before,
                          const std::vector<Param>& keys);

}  // namespace tikro::db
