#pragma once
// What the assistant may read of the store: a closed set of figures chosen
// by an intent (topic and period) that the gateway asks for, never a query of
// its own. The reader builds the store context (Spanish member names) and
// safe_payload() cuts from it the few members that travel to the gateway.
// Operators read only help, product and inventory figures.
//
// Periods are calendar days of the store's zone, America/Bogota, a fixed
// UTC-5 without daylight saving: timestamps (UTC) are compared with D 00:00
// + 5 h, date columns (expenses, losses) with the dates themselves.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// An intent, a payload or an answer that breaks the rules (never shown).
class AssistantValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AssistantIntent {
  std::string topic;   // help sales inventory product expenses cash summary finance reject
  std::string period;  // today yesterday month previous_month
  std::string query;   // at most 160 code points
  std::string quantity;  // "" or 1-9 digits with an optional point and 1-3 digits
  std::string unit;      // "" UND KG GR LT ML
};

// The intent of a gateway tool request: its topic, period, query, quantity
// and unit members, checked strictly. AssistantValueError when invalid.
AssistantIntent assistant_intent(const nlohmann::json& tool_request);

struct AssistantPeriod {
  core::Date from;
  core::Date until;  // exclusive
};
// The window of the period for the time `now`.
AssistantPeriod assistant_period(std::string_view period, core::UtcTime now);

// The store context for the intent. AssistantValueError for an operator
// asking for a topic other than help, product or inventory (before anything
// is read) or a role that is neither store_admin nor operator.
nlohmann::json read_store_context(db::Session& session, std::int64_t store_id, const AssistantIntent& intent,
                                  std::string_view role, core::UtcTime now);

// The members of the context that the gateway may see for the topic.
nlohmann::json safe_payload(const AssistantIntent& intent, const nlohmann::json& context);

}  // namespace tikro::services
