#pragma once
// The sales engine: turns a basket into a stored sale (lines, stock taken by
// lot where the product has lots, the customer's debt for a credit sale and
// the sale's outbox item) in one unit of work, and reads sales back.
//
// create_sale works inside its own savepoint: a failure undoes everything it
// wrote and leaves the caller's earlier work in the session as it was. With
// commit = false nothing is committed and the caller keeps or rolls back the
// sale together with its own changes (a savepoint of the caller undoes it).
// Failures are core::ServiceError with the codes below.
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

namespace tikro::services {

inline constexpr std::string_view kEmptySale = "empty_sale";
inline constexpr std::string_view kVenueWholeUnitsOnly =
    "Esta modalidad solo permite cantidades enteras y productos por unidad.";
inline constexpr std::string_view kDiscountExceedsPrice = "discount_exceeds_price";
inline constexpr std::string_view kDiscountExceedsTotal = "discount_exceeds_total";
inline constexpr std::string_view kDiscountReasonRequired = "discount_reason_required";
inline constexpr std::string_view kPaymentMethodInvalid = "payment_method_invalid";
inline constexpr std::string_view kMixedPaymentPartsRequired = "mixed_payment_parts_required";
inline constexpr std::string_view kMixedPaymentTotalMismatch = "mixed_payment_total_mismatch";
inline constexpr std::string_view kCashNotExpected = "cash_not_expected";
inline constexpr std::string_view kInsufficientCashReceived = "insufficient_cash_received";
inline constexpr std::string_view kCashBreakdownRequiresCop = "cash_breakdown_requires_cop";
inline constexpr std::string_view kInvalidCashDenomination = "invalid_cash_denomination";
inline constexpr std::string_view kCashBreakdownMismatch = "cash_breakdown_mismatch";
inline constexpr std::string_view kCreditCustomerRequired = "credit_customer_required";
inline constexpr std::string_view kCreditDueDateRequired = "credit_due_date_required";
inline constexpr std::string_view kCustomerNotFound = "customer_not_found";
inline constexpr std::string_view kCreditCustomerOverdue = "credit_customer_overdue";
inline constexpr std::string_view kCreditLimitExceeded = "credit_limit_exceeded";
inline constexpr std::string_view kSaleUnitIncompatible = "sale_unit_incompatible";
inline constexpr std::string_view kSaleNotFound = "Sale not found";
inline constexpr std::string_view kSaleUserRequired = "sale_user_required";

inline constexpr std::string_view kFreeSaleSku = "VENTA-LIBRE";
inline constexpr std::string_view kFreeSaleName = "Venta libre";
inline constexpr std::string_view kDefaultDiscountReason = "Promocion";

struct SaleItemCreate {
  std::optional<std::int64_t> product_id;  // none: a free line
  std::optional<std::string> manual_name;
  core::Decimal quantity;
  std::optional<std::string> sale_unit;
  core::Decimal unit_price;
  core::Decimal discount_total;
};

struct CashReceivedDenomination {
  std::string type;  // "bill" or "coin"
  std::int64_t value = 0;
  std::int64_t quantity = 0;
};

struct SaleCreate {
  std::int64_t store_id = 0;
  std::int64_t user_id = 0;
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> cash_register_id;
  std::string payment_method = "cash";  // "card" is read as "transfer"
  // None: the store's IVA setting (SystemSettingsService::sale_tax), so every
  // register and the phone charge alike.
  std::optional<core::Decimal> tax_rate;
  std::optional<core::Date> credit_due_date;
  bool allow_credit_override = false;
  core::Decimal cash_received;
  core::Decimal transfer_received;
  std::optional<core::Decimal> cash_tendered;
  std::vector<CashReceivedDenomination> cash_breakdown;
  bool customer_discount_applied = false;
  core::Decimal general_discount;
  std::optional<std::string> discount_reason;
  std::optional<std::string> admin_code;
  std::vector<SaleItemCreate> items;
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

// What the automatic discount rule `rule_text` (the stored JSON, nothing when
// the store has none) takes off `eligible` on the local date `today`: (0,
// none) when no rule applies, else the discount at cents and its reason.
// SalesService::automatic_sale_discount reads the rule and calls this; a
// caller pricing many baskets reads the rule once.
std::pair<core::Decimal, std::optional<std::string>> automatic_discount_of_rule(
    const std::optional<std::string>& rule_text, const core::Decimal& eligible, bool customer_discount_applied,
    core::Date today);

class SalesService {
 public:
  explicit SalesService(db::Session& session) : session_(session) {}

  // See the file comment. `data`'s unit prices and line discounts are
  // rewritten with their rounded values.
  Sale create_sale(SaleCreate& data, bool commit = true, const std::set<std::int64_t>& service_product_ids = {},
                   const core::Decimal& money_quantum = core::Decimal(1, 2),
                   const std::set<std::size_t>& preconsumed_item_indices = {});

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
