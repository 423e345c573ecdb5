#pragma once
// The movement journal (`inventory_movements`): one signed row per change of
// stock, only ever added. The writer joins the caller's unit of work.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

struct MovementCreate {
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  std::optional<std::int64_t> sale_id;
  std::string movement_type;
  core::Decimal quantity;  // signed: negative takes stock out; stored at three decimals
  std::optional<core::Date> expiration_date;
  std::optional<std::string> batch_number;
  std::optional<std::string> reason;
};

// A stored movement.
struct InventoryMovement {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  std::optional<std::int64_t> sale_id;
  std::string movement_type;
  core::Decimal quantity;
  std::optional<core::Date> expiration_date;
  std::optional<std::string> batch_number;
  std::optional<std::string> reason;
  std::string sync_status;
  core::UtcTime created_at{};
};

// Inserts the movement ("pending" for synchronisation); returns its id.
std::int64_t add_movement(db::Session& session, const MovementCreate& movement);

// The movement, or nothing.
std::optional<InventoryMovement> load_movement(db::Session& session, std::int64_t movement_id);

}  // namespace tikro::services
