#pragma once
// The sales engine: turns a basket into a stored sale (lines, stock taken by
// lot where the product has lots, the customer's debt for a credit sale and
// the sale's outbox item) in one unit of work, and reads sales back.
//
// A sale is priced (sales_basket.hpp: the engine decides the discounts),
// its payment checked (sales_payment.hpp), and only then written. The
// writing works inside its own savepoint: a failure undoes everything it
// wrote and leaves the caller's earlier work in the session as it was.
// Failures are core::ServiceError with the codes below and those of the
// pricing and payment headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/cash_service.hpp"
#include "backend/services/sales_basket.hpp"
#include "backend/services/sales_payment.hpp"
#include "backend/services/sales_request.hpp"

namespace tikro::services {

inline constexpr std::string_view kCreditCustomerRequired = "credit_customer_required";
inline constexpr std::string_view kCreditDueDateRequired = "credit_due_date_required";
inline constexpr std::string_view kCustomerNotFound = "customer_not_found";
inline constexpr std::string_view kCreditAdminAuthorizationRequired = "credit_admin_authorization_required";
inline constexpr std::string_view kSaleUnitIncompatible = "sale_unit_incompatible";
inline constexpr std::string_view kSaleSellerNotFound = "user_not_found";
inline constexpr std::string_view kSaleNotFound = "Sale not found";
inline constexpr std::string_view kSaleUserRequired = "sale_user_required";

inline constexpr std::string_view kFreeSaleSku = "VENTA-LIBRE";
inline constexpr std::string_view kFreeSaleName = "Venta libre";

// How a caller that keeps the sale in its own transaction wants it made.
struct SaleOptions {
  // The rounding step of prices, discounts, tax and total: the store
  // currency's quantum at the venue, cents at the counter.
  core::Decimal money_quantum = core::Decimal(1, 2);
  // Products whose lines take nothing from stock (the venue's table time).
  std::set<std::int64_t> service_product_ids = {};
  // Positions in the items whose stock was taken when they were served.
  std::set<std::size_t> preconsumed_item_indices = {};
  // Products' promotions and the customer's own discount; the venue's
  // checkout charges what its quote showed, with the automatic rule only.
  bool promotions = true;
};

struct SaleDetail {
  std::int64_t id = 0;
  std::int64_t sale_id = 0;
  std::int64_t product_id = 0;
  // The line's own name (free lines), else the product's current name, else
  // "Producto {product_id}".
  std::string product_name;
  core::Decimal quantity;
  std::optional<core::Decimal> sold_quantity;
  std::optional<std::string> sale_unit;
  core::Decimal unit_price;
  core::Decimal discount_total;
  core::Decimal total;
  bool refunded = false;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct Sale {
  std::int64_t id = 0;
  std::string local_uuid;
  std::int64_t store_id = 0;
  std::int64_t user_id = 0;
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> cash_register_id;
  core::Decimal subtotal;
  core::Decimal discount_total;
  std::optional<std::string> discount_reason;
  core::Decimal tax_total;
  core::Decimal total;
  std::optional<core::Date> credit_due_date;
  core::Decimal credit_balance;
  std::string payment_method;
  core::Decimal cash_received;
  core::Decimal transfer_received;
  std::optional<core::Decimal> cash_tendered;
  std::optional<core::Decimal> cash_change;
  std::optional<std::string> cash_breakdown;
  std::string electronic_invoice_status;
  std::string sync_status;
  std::string user_name;  // the seller's full name, or "Usuario {user_id}"
  std::vector<SaleDetail> details;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

// Which sales a read takes.
struct SaleFilter {
  std::optional<std::int64_t> store_id = std::nullopt;
  std::optional<std::int64_t> user_id = std::nullopt;
  std::optional<std::int64_t> sale_id = std::nullopt;
  std::optional<std::int64_t> limit = std::nullopt;
};

// The quantity in stock units: "g", "gr" and "ml" (trimmed, any case) are
// thousandths; three decimals, halves away from zero.
core::Decimal sale_quantity_to_inventory_quantity(const core::Decimal& quantity, std::string_view unit);

// The app_settings key of the store's automatic discount rule.
std::string sale_discount_rule_key(std::int64_t store_id);

class SalesService {
 public:
  explicit SalesService(db::Session& session) : session_(session) {}

  // The counter's sale: a credit sale needs an administrator's current code
  // (`data.admin_code`, checked by SaleActor::authorize_credit); priced,
  // paid, written and committed.
  Sale create_sale(SaleActor actor, const SaleCreate& data);

  // The same sale for a caller that commits or rolls back together with its
  // own changes (the venue's checkout, card payments): nothing is committed,
  // and a credit sale is authorised only when `actor` was.
  Sale create_sale_uncommitted(const SaleActor& actor, const SaleCreate& data, const SaleOptions& options = {});

  // The store's automatic discount rule applied to `eligible`: (0, none)
  // when no rule applies.
  std::pair<core::Decimal, std::optional<std::string>> automatic_sale_discount(
      std::int64_t store_id, const core::Decimal& eligible, bool customer_discount_applied = false);

  // Sales with their lines, newest first (the one read of sales: lists,
  // history, one sale, receipts).
  std::vector<Sale> read_sales(const SaleFilter& filter);
  std::optional<Sale> find_sale(std::int64_t sale_id);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
