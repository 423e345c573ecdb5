#pragma once
// The daily sums of a store's sales: per local day and payment method, per
// local day and hour, and per product and per customer for each local day
// and each local month (tables in models/sales_summary.cpp). The owner's
// figures read them instead of every sale line; they hold exactly what the
// sales and their lines add up to (whole cents, thousandths of a unit).
//
// Writers: every sale adds itself with add_sale_to_summary in its own
// transaction, after it took the store lock (sales never change their
// totals, lines, times, methods or customers afterwards, and refunds are
// kept apart from them). A rebuild recomputes a store's sums from its sales
// and lines under the same lock, so a sale is counted either by the rebuild
// or by itself, never by both.
//
// Local days depend on the machine's time zone: sales_summary_state keeps,
// per store, the key of the zone the sums were counted in, and a reader uses
// them only while the current zone has that key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

struct SummaryLine {
  std::int64_t product_id = 0;
  core::Decimal quantity;
  core::Decimal total;
};

struct SummarySale {
  std::int64_t store_id = 0;
  core::UtcTime at;
  std::string payment_method;
  std::optional<std::int64_t> customer_id;
  core::Decimal total;
  core::Decimal cash_received;
  std::vector<SummaryLine> lines;
};

// Adds one sale to its store's sums. Joins the caller's transaction, which
// must hold the store lock (db::Session::lock_store).
void add_sale_to_summary(db::Session& session, const SummarySale& sale);

// A key of the machine's time zone (TZ honoured): two zones with the same
// key give every stored time the same local day and hour.
std::string sales_summary_zone_key();

// Whether the store's sums exist and were counted in the current zone.
bool sales_summary_ready(db::Session& session, std::int64_t store_id);

// Whether the store's sums exist, were counted in the current zone and
// count every sale of the store once (sales are only ever added, so equal
// counts mean none is missing or counted twice).
bool sales_summary_fresh(db::Session& session, std::int64_t store_id);

// Rebuilds the store's sums when they are missing, were counted in another
// zone, or do not count every sale of the store once; returns whether it
// rebuilt. Takes the store lock before it decides, so two processes starting
// at once rebuild once. Joins the caller's transaction (the caller commits).
bool refresh_sales_summary(db::Session& session, std::int64_t store_id);

// Recomputes the store's sums from its sales and lines, whatever they hold.
// Takes the store lock; joins the caller's transaction.
void rebuild_sales_summary(db::Session& session, std::int64_t store_id);

}  // namespace tikro::services
