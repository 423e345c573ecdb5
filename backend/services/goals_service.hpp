#pragma once
// A store's monthly sales goals (one per month, replaced when saved again)
// and its record of losses. A loss of a product takes the lost units out of
// the store's stock row in one conditional update, and touches nothing else
// of the inventory: no movement, no lot, no outbox item. Writes commit their
// own unit of work; the loss's audit record names the signed-in caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kLossOverStock = "Stock insuficiente para registrar la perdida";

// The reasons a loss may give, as the screens show them.
inline constexpr std::string_view kLossReasons[] = {"Producto vencido", "Producto roto", "Consumo interno", "Robo",
                                                    "Error inventario"};

struct BusinessGoal {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::string period_month;  // "2025-03"
  core::Decimal target_amount;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct BusinessLoss {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> product_id;
  std::string reason;
  core::Decimal quantity;
  core::Decimal amount;
  core::Date loss_date{};
  std::optional<std::string> notes;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct LossCreate {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> product_id;
  std::string reason;
  core::Decimal quantity;
  core::Decimal amount;
  core::Date loss_date{};
  std::optional<std::string> notes;
};

class GoalsService {
 public:
  // `actor_id`: the signed-in caller, the actor of the audit records.
  GoalsService(db::Session& session, std::int64_t store_id, std::int64_t actor_id)
      : session_(session), store_id_(store_id), actor_id_(actor_id) {}

  // Creates the month's goal or replaces its target.
  BusinessGoal save_goal(std::string_view period_month, const core::Decimal& target_amount);

  // Latest loss_date first, then highest id.
  std::vector<BusinessLoss> list_losses();
  // With a product and a quantity above 0: refuses kProductNotFoundCode, the
  // stock-quantity rule's codes for the product's unit, and kLossOverStock
  // when the store's stock row holds less. Refuses kStoreUserNotFound for a
  // user of another store. Audits loss.create.
  BusinessLoss record_loss(const LossCreate& data);

 private:
  db::Session& session_;
  std::int64_t store_id_;
  std::int64_t actor_id_;
};

}  // namespace tikro::services
