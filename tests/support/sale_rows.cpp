/*
 * Inserts rows directly into the sales tables through a db::Session: categories, products, sales
 * with their lines, refunds linked to lines, and card payment orders. Text columns that must be
 * unique get keys from next_key. Each insert reads back its id through RETURNING, and returned_id
 * turns a missing id into an exception. None of these functions commits, so the caller's session
 * decides.
 */
#include "tests/support/sale_rows.hpp"

#include <atomic>
#include <stdexcept>

#include "backend/core/clock.hpp"

namespace tikro::testing {
namespace {

std::string next_key(const std::string& prefix) {
  // One counter is shared by every prefix and thread, so keys never repeat within a run: SKU-1,
  // then sale-2, then request-3.
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(++counter);
}

std::int64_t returned_id(std::optional<std::int64_t> id) {
  // Throws logic_error when the statement returned no row, so callers never go on with a missing
  // id.
  if (!id) throw std::logic_error("an insert returned no id");
  return *id;
}

}  // namespace

std::int64_t insert_category(db::Session& session, const std::string& name) {
  const core::UtcTime now = core::utc_now();
  return returned_id(session.scalar_int(
      "INSERT INTO categories (name, created_at, updated_at) VALUES (?, ?, ?) RETURNING id", {name, now, now}));
}

std::int64_t insert_named_product(db::Session& session, const std::string& name, std::optional<std::int64_t> category_id,
                            const std::string& unit) {
  const core::UtcTime now = core::utc_now();
  return returned_id(session.scalar_int(R"sql(
    INSERT INTO products (category_id, sku, name, unit, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                        {category_id, next_key("SKU"), name, unit, now, now}));
}

InsertedSale insert_sale(db::Session& session, const SaleRow& sale) {
  const core::UtcTime now = core::utc_now();
  // The stored subtotal is derived as total plus discount: a total of 9000 with a discount of 1000
  // gives a subtotal of 10000.
  const core::Decimal total = core::Decimal::from_string(sale.total);
  const core::Decimal discount = core::Decimal::from_string(sale.discount_total);
  InsertedSale inserted;
  inserted.id = returned_id(session.scalar_int(R"sql(
    INSERT INTO sales (local_uuid, store_id, user_id, cash_register_id, subtotal, discount_total, total,
                       payment_method, cash_received, transfer_received, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                               {next_key("sale"), sale.store_id, sale.user_id, sale.cash_register_id,
                                                total + discount, discount, total, sale.payment_method,
                                                core::Decimal::from_string(sale.cash_received),
                                                core::Decimal::from_string(sale.transfer_received), now, now}));
  // Line ids are kept in the order of sale.lines, so a refund can name the exact lines it returns.
  for (const auto& line : sale.lines) {
    const core::Decimal quantity = core::Decimal::from_string(line.quantity);
    const core::Decimal line_total = core::Decimal::from_string(line.total);
    // The line's total is bound to both unit_price and total: a line total of 5000 stores 5000 in
    // each column.
    inserted.line_ids.push_back(returned_id(session.scalar_int(R"sql(
      INSERT INTO sale_details (sale_id, product_id, quantity, sold_quantity, sale_unit, unit_price, total,
                                created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                                               {inserted.id, line.product_id, quantity,
                                                                line.sold_quantity, line.sale_unit, line_total,
                                                                line_total, now, now})));
  }
  return inserted;
}

std::int64_t insert_refund(db::Session& session, std::int64_t sale_id, std::int64_t user_id, const std::string& amount,
                           const std::vector<std::int64_t>& line_ids) {
  const core::UtcTime now = core::utc_now();
  // The refund takes its store from the sale; an unknown sale_id throws through returned_id before
  // anything is inserted.
  const std::int64_t store_id = returned_id(session.scalar_int("SELECT store_id FROM sales WHERE id = ?", {sale_id}));
  const std::int64_t refund_id = returned_id(session.scalar_int(R"sql(
    INSERT INTO sale_refunds (sale_id, store_id, user_id, amount, reason, created_at, updated_at)
    VALUES (?, ?, ?, ?, 'Producto defectuoso', ?, ?) RETURNING id)sql",
                                                                {sale_id, store_id, user_id,
                                                                 core::Decimal::from_string(amount), now, now}));
  // Each listed sale line is linked to the refund; an empty list leaves the refund with no linked
  // lines.
  for (const std::int64_t line_id : line_ids) {
    session.execute("INSERT INTO sale_refund_details (refund_id, sale_detail_id) VALUES (?, ?)", {refund_id, line_id});
  }
  return refund_id;
}

std::string insert_card_payment_order(db::Session& session, std::int64_t store_id, std::int64_t user_id,
                                      std::int64_t cash_register_id, const std::string& environment,
                                      const std::string& status) {
  const core::UtcTime now = core::utc_now();
  // The id is the prefix followed by a counter suffix, so it is unique within the run.
  const std::string id = next_key("00000000-0000-4000-8000-order");
  session.execute(R"sql(
    INSERT INTO bold_orders (id, store_id, user_id, cash_register_id, environment, request_key, fingerprint, payload,
                             total, status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, '{}', '10000.00', ?, ?, ?))sql",
                  {id, store_id, user_id, cash_register_id, environment, next_key("request"), std::string(64, 'a'),
                   status, now, now});
  // The text id is returned because this table's key is that string, not a number produced by
  // RETURNING.
  return id;
}

}  // namespace tikro::testing
