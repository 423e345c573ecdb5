#pragma once
// The store's small business profile (address, hours, category) and its
// automatic sale discount rule, kept as app_settings rows of the store. The
// sales engine reads the same rule (automatic_discount_of_rule in
// sales_service.hpp, under sale_discount_rule_key); this file writes it and
// shows it. Writes commit their own unit of work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kInvalidDiscountType = "Tipo de descuento invalido";
inline constexpr std::string_view kDiscountPercentageOver100 = "El porcentaje no puede superar 100";
inline constexpr std::string_view kDiscountOverMinimumTotal = "El descuento no puede superar el tope de venta";

inline constexpr std::string_view kBusinessProfileDescription = "Datos del negocio";
inline constexpr std::string_view kSaleDiscountRuleDescription = "Descuento automatico por tope de venta";
inline constexpr std::string_view kDefaultDiscountRuleReason = "Promocion";
inline constexpr std::string_view kPercentageDiscount = "percentage";
inline constexpr std::string_view kValueDiscount = "value";

// "business_{store_id}_{field}" for "address", "hours" and "category".
std::string business_profile_key(std::int64_t store_id, std::string_view field);

struct BusinessProfile {
  std::string store_name;
  std::string store_code;
  std::string address;
  std::string hours;
  std::string category;
};

// Each field as text; an absent field is saved as empty text.
struct BusinessProfileUpdate {
  std::string address;
  std::string hours;
  std::string category;
};

// A rule as sent, before rounding and checks.
struct SaleDiscountRuleInput {
  core::Decimal minimum_total;  // 0 when missing or empty
  std::string discount_type = std::string(kPercentageDiscount);
  core::Decimal discount_value;
  std::string reason = std::string(kDefaultDiscountRuleReason);
  std::optional<core::Date> starts_at;
  std::optional<core::Date> ends_at;
  bool allow_multiple_discounts = true;
};

class BusinessSettingsService {
 public:
  BusinessSettingsService(db::Session& session, std::int64_t store_id) : session_(session), store_id_(store_id) {}

  // The store's name and code; its own address when it has one, else the
  // saved one; missing values as empty text.
  BusinessProfile profile();
  BusinessProfile save_profile(const BusinessProfileUpdate& update);

  // The stored rule object (allow_multiple_discounts added as true when
  // absent), or the default rule when none is stored or it is unreadable.
  nlohmann::json discount_rule();
  // Amounts rounded to cents (halves away from zero, at least 0) before the
  // checks: kInvalidDiscountType, kDiscountPercentageOver100 (above 100.00),
  // kDiscountOverMinimumTotal (a value above a minimum that is not 0).
  // Returns the object as stored (amounts as text).
  nlohmann::json save_discount_rule(const SaleDiscountRuleInput& input);

 private:
  db::Session& session_;
  std::int64_t store_id_;
};

}  // namespace tikro::services
