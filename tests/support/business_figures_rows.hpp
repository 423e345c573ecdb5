#pragma once
// Rows the owner's figures read, written with plain SQL and bound parameters
// at the times a test chooses: products with prices and stock, lots,
// customers, sales with lines, expenses, losses, suppliers with payables and
// visits, goals, registers with movements and closures, audit records; a
// sale is added to the store's daily sums as the sales service does. Local
// dates and wall-clock times are given as the columns hold them. Nothing here
// commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"

namespace tikro::testing {

struct FigureLine {
  std::int64_t product_id = 0;
  std::string quantity;
  std::string total;
};

struct FigureSale {
  core::UtcTime at;
  std::string total;
  std::vector<FigureLine> lines;
  std::string payment_method = "cash";
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> cash_register_id;
  std::optional<std::int64_t> user_id;  // the rows' user when absent
  std::optional<std::string> cash_received;  // the total for "cash", else 0, when absent
  // Written as a program from before the daily sums did: the sale is missing
  // from them (services::add_sale_to_summary adds it otherwise).
  bool without_summary = false;
};

class FigureRows {
 public:
  FigureRows(db::Session& session, std::int64_t store_id, std::int64_t user_id)
      : s_(session), store_(store_id), user_(user_id) {}

  std::int64_t category(const std::string& name);
  // A product with an active price of no store (none when `price` is empty).
  std::int64_t product(const std::string& name, std::optional<std::int64_t> category_id = std::nullopt,
                       const std::string& price = "");
  // A price of the product bound to `store_id`.
  void store_price(std::int64_t product_id, std::int64_t store_id, const std::string& price);
  // The product's stock row in the store.
  void stock(std::int64_t product_id, const std::string& quantity);
  void lot(std::int64_t product_id, const std::string& quantity, core::Date expires);
  std::int64_t customer(const std::string& name, const std::string& balance = "0",
                        std::optional<core::Date> due = std::nullopt,
                        std::optional<core::UtcTime> created = std::nullopt);
  std::int64_t sale(const FigureSale& sale);
  // A refund of the sale covering the lines (none: a whole-sale refund of older data).
  void refund(std::int64_t sale_id, const std::string& amount, const std::vector<std::int64_t>& line_ids,
              core::UtcTime at);
  std::vector<std::int64_t> line_ids(std::int64_t sale_id);
  void expense(const std::string& category, const std::string& concept_text, const std::string& amount,
               core::Date date, const std::string& status = "pagado");
  void loss(const std::string& amount, core::Date date);
  std::int64_t supplier(const std::string& name);
  std::int64_t payable(std::int64_t supplier_id, const std::string& original, const std::string& paid,
                       const std::string& status, std::optional<core::Date> due, core::UtcTime created);
  void supplier_payment(std::int64_t payable_id, const std::string& amount, core::UtcTime created);
  // `visit_at` is a local wall-clock time written in the storage form.
  void visit(std::int64_t supplier_id, core::UtcTime visit_at, const std::string& status = "programada");
  void goal(const std::string& month, const std::string& target);
  std::int64_t cash_register(const std::string& name, const std::string& opening, core::UtcTime opened,
                             const std::string& status = "open");
  void movement(std::int64_t register_id, const std::string& type, const std::string& amount, core::UtcTime at);
  void closure(std::int64_t register_id, const std::string& difference, core::UtcTime at);
  void customer_payment(std::int64_t customer_id, const std::string& amount, core::UtcTime at);
  void audit(const std::string& action, const std::string& entity_type, std::optional<std::string> entity_id,
             std::optional<std::string> metadata_json, core::UtcTime at);

 private:
  db::Session& s_;
  std::int64_t store_;
  std::int64_t user_;
};

// The UTC instant of a local wall-clock time in the process's time zone
// (TZ), e.g. local_instant(2026y / 5 / 31, 20, 0).
core::UtcTime local_instant(core::Date date, int hour, int minute = 0);
// The storage form of a local wall-clock time (visit_at and similar columns).
core::UtcTime wall_clock(core::Date date, int hour, int minute = 0);

}  // namespace tikro::testing
