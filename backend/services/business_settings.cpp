/*
 * Reads and writes a store's business profile and its automatic sale discount rule through
 * SystemSettingsService, using keys that carry the store id. The profile merges the stores row
 * (name, code, address) with saved settings for address, hours and category. Saving the profile
 * writes all three settings and returns the profile as re-read, inside one unit of work. The
 * discount rule is kept as one JSON text setting. Reading it falls back to a default object when
 * the setting is absent, unparsable or not an object; saving rounds and checks the amounts before
 * storing the dumped object.
 */
#include "backend/services/business_settings.hpp"

#include <algorithm>

#include "backend/core/error.hpp"
#include "backend/core/json_reader.hpp"
#include "backend/core/money.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Has the same keys as a saved rule, but the minimum and value here are the number 0, not the
// fixed-point text that save_discount_rule stores.
nlohmann::json default_discount_rule() {
  return {{"minimum_total", 0},    {"discount_type", kPercentageDiscount}, {"discount_value", 0},
          {"reason", kDefaultDiscountRuleReason}, {"starts_at", nullptr}, {"ends_at", nullptr},
          {"allow_multiple_discounts", true}};
}

// Rounds to money scale with halves away from zero, then clamps to 0. For example, 2.345 becomes
// 2.35, and -3.456 becomes -3.46 and then 0.00.
core::Decimal rule_amount(const core::Decimal& value) {
  return std::max(core::round_half_away_from_zero(value, core::kMoneyScale), core::Decimal(0, core::kMoneyScale));
}

// Gives null when no date is set, so a saved rule always carries both date keys.
nlohmann::json optional_date_json(const std::optional<core::Date>& date) {
  return date ? nlohmann::json(core::format_date(*date)) : nlohmann::json(nullptr);
}

}  // namespace

// For example, store 7 and field "hours" give "business_7_hours".
std::string business_profile_key(std::int64_t store_id, std::string_view field) {
  return "business_" + std::to_string(store_id) + "_" + std::string(field);
}

BusinessProfile BusinessSettingsService::profile() {
  BusinessProfile profile;
  std::optional<std::string> own_address;
  // When the store row is missing, name and code stay empty and own_address stays unset, so the
  // address falls back to the saved setting.
  if (auto store = session_.query_one("SELECT name, code, address FROM stores WHERE id = ?", {store_id_})) {
    profile.store_name = store->get_text("name");
    profile.store_code = store->get_text("code");
    own_address = store->optional_text("address");
  }
  SystemSettingsService settings(session_);
  auto saved = [&](std::string_view field) { return settings.get(business_profile_key(store_id_, field)).value_or(""); };
  // The store's own address wins only when it is not empty. Saving the profile never touches
  // stores.address, so a store that has one keeps showing it.
  profile.address = own_address && !own_address->empty() ? *own_address : saved("address");
  profile.hours = saved("hours");
  profile.category = saved("category");
  return profile;
}

BusinessProfile BusinessSettingsService::save_profile(const BusinessProfileUpdate& update) {
  return own_unit_of_work(session_, [&] {
    SystemSettingsService settings(session_);
    settings.put(business_profile_key(store_id_, "address"), update.address, kBusinessProfileDescription);
    settings.put(business_profile_key(store_id_, "hours"), update.hours, kBusinessProfileDescription);
    settings.put(business_profile_key(store_id_, "category"), update.category, kBusinessProfileDescription);
    // Read inside the same unit of work, before the commit, so the returned profile already
    // reflects the three puts.
    BusinessProfile saved = profile();
    session_.commit();
    return saved;
  });
}

nlohmann::json BusinessSettingsService::discount_rule() {
  const auto text = SystemSettingsService(session_).get(sale_discount_rule_key(store_id_));
  if (!text) return default_discount_rule();
  nlohmann::json rule;
  try {
    // Any std::exception from parsing yields the default rule instead of failing the read.
    rule = core::parse_json_exact(*text);
  } catch (const std::exception&) {
    return default_discount_rule();
  }
  if (!rule.is_object()) return default_discount_rule();
  // The added key is only in the returned object; the stored text is not rewritten.
  if (!rule.contains("allow_multiple_discounts")) rule["allow_multiple_discounts"] = true;
  return rule;
}

nlohmann::json BusinessSettingsService::save_discount_rule(const SaleDiscountRuleInput& input) {
  // Rounding comes before the checks. A percentage of 100.004 rounds to 100.00 and passes, while
  // 100.005 rounds to 100.01 and is refused.
  const core::Decimal minimum = rule_amount(input.minimum_total);
  const core::Decimal value = rule_amount(input.discount_value);
  if (input.discount_type != kValueDiscount && input.discount_type != kPercentageDiscount) refuse(kInvalidDiscountType);
  if (input.discount_type == kPercentageDiscount && value > core::Decimal::from_int(100)) {
    refuse(kDiscountPercentageOver100);
  }
  // A minimum of 0 means no cap. With minimum 30, a value of 30 passes and 31 is refused; with
  // minimum 0, a value of 50 passes.
  if (input.discount_type == kValueDiscount && minimum.sign() > 0 && value > minimum) refuse(kDiscountOverMinimumTotal);
  const nlohmann::json rule{{"minimum_total", minimum.to_fixed(core::kMoneyScale)},
                            {"discount_type", input.discount_type},
                            {"discount_value", value.to_fixed(core::kMoneyScale)},
                            {"reason", input.reason},
                            {"starts_at", optional_date_json(input.starts_at)},
                            {"ends_at", optional_date_json(input.ends_at)},
                            {"allow_multiple_discounts", input.allow_multiple_discounts}};
  return own_unit_of_work(session_, [&] {
    // Overwrites any rule stored earlier under the same key.
    SystemSettingsService(session_).put(sale_discount_rule_key(store_id_), rule.dump(), kSaleDiscountRuleDescription);
    session_.commit();
    return rule;
  });
}

}  // namespace tikro::services
