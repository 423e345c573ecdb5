/*
 * Splits a multi-row INSERT or an IN-list query into batches that bind at most kMaxBatchParams
 * values each, runs each batch through Session::query and collects the returned rows in batch
 * order. Every batch except the last is full. The SQL text is rebuilt only when the batch size
 * changes, so one call builds at most two texts.
 */
#include "backend/database/batch.hpp"

#include <algorithm>
#include <stdexcept>

namespace tikro::db {
namespace {

void append_rows(std::vector<Row>& into, std::vector<Row> rows) {
  into.insert(into.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

std::string placeholders(std::size_t count) {
  std::string text;
  // Each placeholder after the first takes three characters, ", ?".
  text.reserve(count * 3);
  // A count of 3 gives "?, ?, ?", and 0 gives an empty string.
  for (std::size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text;
}

std::vector<Row> insert_rows(Session& session, std::string_view head, std::string_view tail,
                             const std::vector<Params>& rows) {
  std::vector<Row> answered;
  if (rows.empty()) return answered;
  const std::size_t width = rows.front().size();
  if (width == 0 || width > kMaxBatchParams) throw std::invalid_argument("insert_rows: unsupported row width");
  // A width of 4 allows 249 rows per batch (996 values). For 600 rows the batches hold 249, 249
  // and 102 rows, and the text is built for the first batch and the last.
  const std::size_t per_batch = kMaxBatchParams / width;
  const std::string group = "(" + placeholders(width) + ")";
  std::string sql;
  std::size_t sql_rows = 0;
  Params params;
  for (std::size_t start = 0; start < rows.size(); start += per_batch) {
    const std::size_t count = std::min(per_batch, rows.size() - start);
    // Equal-sized batches reuse the same text.
    if (count != sql_rows) {
      sql.assign(head);
      for (std::size_t i = 0; i < count; ++i) {
        if (i) sql += ", ";
        sql += group;
      }
      sql += tail;
      sql_rows = count;
    }
    params.clear();
    params.reserve(count * width);
    for (std::size_t i = start; i < start + count; ++i) {
      // A row of the wrong width is found only when its batch is assembled, so earlier batches
      // have already run when this throws.
      if (rows[i].size() != width) throw std::invalid_argument("insert_rows: rows of different widths");
      params.insert(params.end(), rows[i].begin(), rows[i].end());
    }
    append_rows(answered, session.query(sql, params));
  }
  return answered;
}

std::vector<Row> query_in(Session& session, std::string_view head, std::string_view tail, const Params& before,
                          const std::vector<Param>& keys) {
  std::vector<Row> answered;
  if (keys.empty()) return answered;
  // The leading parameters must leave room for at least one key.
  if (before.size() >= kMaxBatchParams) throw std::invalid_argument("query_in: too many leading parameters");
  // With one leading parameter each batch binds 998 keys.
  const std::size_t per_batch = kMaxBatchParams - before.size();
  std::string sql;
  std::size_t sql_keys = 0;
  Params params;
  for (std::size_t start = 0; start < keys.size(); start += per_batch) {
    const std::size_t count = std::min(per_batch, keys.size() - start);
    if (count != sql_keys) {
      sql = std::string(head) + placeholders(count) + std::string(tail);
      sql_keys = count;
    }
    // The leading parameters are bound again, ahead of the keys, in every batch.
    params = before;
    params.insert(params.end(), keys.begin() + static_cast<std::ptrdiff_t>(start),
                  keys.begin() + static_cast<std::ptrdiff_t>(start + count));
    append_rows(answered, session.query(sql, params));
  }
  return answered;
}

}  // namespace tikro::db
