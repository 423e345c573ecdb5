#pragma once
// Sales, refunds and card-payment orders written with plain SQL, for tests of
// rules that read them (register totals, closing statistics). None of these
// commits.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/database/session.hpp"

namespace tikro::testing {

struct SaleLineRow {
  SaleLineRow(std::int64_t product_id, std::string quantity, std::string total,
              std::optional<std::string> sold_quantity = std::nullopt,
              std::optional<std::string> sale_unit = std::nullopt)
      : product_id(product_id),
        quantity(std::move(quantity)),
        total(std::move(total)),
        sold_quantity(std::move(sold_quantity)),
        sale_unit(std::move(sale_unit)) {}

  std::int64_t product_id;
  std::string quantity;
  std::string total;                         // the line total after its own discount
  std::optional<std::string> sold_quantity;  // NULL when absent
  std::optional<std::string> sale_unit;      // NULL when absent
};

struct SaleRow {
  std::int64_t store_id = 0;
  std::int64_t user_id = 0;
  std::optional<std::int64_t> cash_register_id;
  std::string total;
  std::string cash_received = "0";
  std::string transfer_received = "0";
  std::string discount_total = "0";
  std::string payment_method = "cash";
  std::vector<SaleLineRow> lines;
};

struct InsertedSale {
  std::int64_t id = 0;
  std::vector<std::int64_t> line_ids;  // in the order given
};

std::int64_t insert_category(db::Session& session, const std::string& name);
// A product named `name` with a fresh SKU.
std::int64_t insert_named_product(db::Session& session, const std::string& name,
                            std::optional<std::int64_t> category_id = std::nullopt,
                            const std::string& unit = "UND");
// The sale (subtotal = total + discount) and its lines.
InsertedSale insert_sale(db::Session& session, const SaleRow& sale);
// A refund of the sale's store covering the given lines (none: a refund kept
// from older data without line rows).
std::int64_t insert_refund(db::Session& session, std::int64_t sale_id, std::int64_t user_id,
                           const std::string& amount, const std::vector<std::int64_t>& line_ids);
// A card-payment order of the register; returns its id.
std::string insert_card_payment_order(db::Session& session, std::int64_t store_id, std::int64_t user_id,
                                      std::int64_t cash_register_id, const std::string& environment,
                                      const std::string& status);

}  // namespace tikro::testing
