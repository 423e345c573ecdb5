/*
 * Inserts catalogue, stock, lot and store rows through the caller's session with raw SQL. Each
 * insert stamps created_at and updated_at from the program clock and returns the new id through
 * RETURNING. The read helpers fetch quantities back at scale three, so a test can compare them
 * with decimals built from text.
 */
#include "tests/support/catalog_rows.hpp"

#include <stdexcept>

#include "backend/core/clock.hpp"

namespace tikro::testing {

std::int64_t insert_product(db::Session& session, const std::string& sku, const std::string& unit,
                            bool controls_expiration, std::optional<std::string> barcode) {
  // One clock reading serves both timestamps, so created_at equals updated_at; under a fixed test
  // clock both are that fixed moment.
  const core::UtcTime now = core::utc_now();
  // The name is built from the SKU, so sku "A1" gives "Producto A1"; is_bulk is true for any unit
  // other than "UND", so "KG" makes a bulk product.
  return *session.scalar_int(R"sql(
    INSERT INTO products (sku, barcode, name, unit, is_bulk, controls_expiration, is_active, discount_value,
                          created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, TRUE, 0, ?, ?) RETURNING id)sql",
                             {sku, barcode, "Producto " + sku, unit, unit != "UND", controls_expiration, now, now});
}

std::int64_t insert_stock(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                          const std::string& quantity, const std::string& reserved) {
  const core::UtcTime now = core::utc_now();
  // Quantities are parsed from their text into decimals, so "2.5" reaches the row exactly and not
  // through a floating value.
  return *session.scalar_int(R"sql(
    INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?) RETURNING id)sql",
                             {product_id, store_id, core::Decimal::from_string(quantity),
                              core::Decimal::from_string(reserved), now, now});
}

std::int64_t insert_lot(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                        const std::string& expiration_date, const std::string& batch_number,
                        const std::string& quantity) {
  const core::UtcTime now = core::utc_now();
  auto date = core::parse_date(expiration_date);
  // An unparseable date throws before any SQL runs, so no row is written for it.
  if (!date) throw std::invalid_argument("not a date: " + expiration_date);
  return *session.scalar_int(R"sql(
    INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity,
                                       created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                             {product_id, store_id, *date, batch_number, core::Decimal::from_string(quantity), now,
                              now});
}

std::int64_t insert_store(db::Session& session, const std::string& code) {
  const core::UtcTime now = core::utc_now();
  return *session.scalar_int(R"sql(
    INSERT INTO stores (name, code, is_active, created_at, updated_at) VALUES (?, ?, TRUE, ?, ?) RETURNING id)sql",
                             {"Tienda " + code, code, now, now});
}

core::Decimal stock_of(db::Session& session, std::int64_t product_id, std::int64_t store_id) {
  auto row = session.query_one("SELECT quantity FROM inventory WHERE product_id = ? AND store_id = ?",
                               {product_id, store_id});
  // A missing inventory row throws instead of reading as zero, so a test can tell a product with
  // no row from one with empty stock.
  if (!row) throw std::logic_error("no stock row");
  return row->get_decimal(0, 3);
}

core::Decimal lot_quantity(db::Session& session, std::int64_t lot_id) {
  // Reads at scale three, like stock_of, so both helpers give comparable values.
  return *session.scalar_decimal("SELECT quantity FROM inventory_expirations WHERE id = ?", 3, {lot_id});
}

std::int64_t count_rows(db::Session& session, const std::string& table) {
  // The table name is one of the test's own constants, never input.
  return *session.scalar_int("SELECT count(*) FROM " + table);
}

}  // namespace tikro::testing
