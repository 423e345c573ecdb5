#pragma once
// What a sale is asked with: the basket as a screen (or the venue's checkout)
// sends it, and who asks. The sales engine decides every amount from these
// and the store's records; nothing here grants anything by itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/money.hpp"

namespace tikro::db {
class Session;
}

namespace tikro::services {

// The sale's amounts besides those at the money quantum are at cents,
// halves away from zero; a sale's zero is written at cents too.
inline core::Decimal sale_cents(const core::Decimal& value) {
  return core::round_half_away_from_zero(value, core::kMoneyScale);
}
inline const core::Decimal kSaleZero(0, core::kMoneyScale);

struct SaleItemCreate {
  std::optional<std::int64_t> product_id;  // none: a free line
  std::optional<std::string> manual_name;
  core::Decimal quantity;
  std::optional<std::string> sale_unit;
  core::Decimal unit_price;
  // A discount typed at the counter; the product's own promotion is the
  // engine's to give, so a line gets the larger of the two.
  core::Decimal discount_total;
};

struct CashReceivedDenomination {
  std::string type;  // "bill" or "coin"
  std::int64_t value = 0;
  std::int64_t quantity = 0;
};

struct SaleCreate {
  // The seller an administrator names; everyone else sells as themselves.
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> cash_register_id;
  std::string payment_method = "cash";  // "card" is sold as "transfer"
  // None: the store's IVA setting (SystemSettingsService::sale_tax), so every
  // register and the phone charge alike.
  std::optional<core::Decimal> tax_rate;
  std::optional<core::Date> credit_due_date;
  core::Decimal cash_received;
  core::Decimal transfer_received;
  std::optional<core::Decimal> cash_tendered;
  std::vector<CashReceivedDenomination> cash_breakdown;
  // A discount typed at the counter on the whole sale; the store's automatic
  // rule replaces it when the rule applies.
  core::Decimal general_discount;
  std::optional<std::string> discount_reason;
  std::optional<std::string> admin_code;  // an administrator's current code (credit sales)
  std::vector<SaleItemCreate> items;
};

// Who makes a sale: the signed-in user and their store (every sale is of the
// caller's store). A sale on credit to an overdue customer or past the debt
// limit goes through only once authorize_credit has verified an
// administrator's current code.
class SaleActor {
 public:
  SaleActor(std::int64_t user_id, std::int64_t store_id, bool is_admin = false)
      : user_id_(user_id), store_id_(store_id), is_admin_(is_admin) {}

  std::int64_t user_id() const { return user_id_; }
  std::int64_t store_id() const { return store_id_; }
  bool is_admin() const { return is_admin_; }
  bool credit_authorized() const { return credit_authorized_; }

  // Checks `admin_code` as a current code of an active administrator of the
  // store, typed by this user (the codes' throttle counts wrong ones). No
  // code: "credit_admin_authorization_required", 401 when an administrator
  // could give one, else 403; a wrong code keeps its own refusal. Joins the
  // caller's work.
  void authorize_credit(db::Session& session, const std::optional<std::string>& admin_code);

 private:
  std::int64_t user_id_;
  std::int64_t store_id_;
  bool is_admin_;
  bool credit_authorized_ = false;
};

}  // namespace tikro::services
