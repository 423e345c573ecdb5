#pragma once
// Stock per product and store, its dated lots, and the movement journal: the
// one writer of stock for sales, venue rounds and the adjustment endpoint.
//
// Built over one session. adjust, update_lot and allocate_lot commit their
// own unit of work (the change, its movement, its outbox item and its audit
// record together); every other operation joins the caller's transaction and
// leaves the commit to it, so a failure there is undone by the caller's
// rollback. Failures are core::ServiceError with the codes below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/inventory_journal.hpp"

namespace tikro::services {

inline constexpr std::string_view kProductNotFoundCode = "product_not_found";
inline constexpr std::string_view kExpirationRequired = "expiration_required";
inline constexpr std::string_view kInsufficientStock = "insufficient_stock";
inline constexpr std::string_view kInsufficientExpirationStock = "insufficient_expiration_stock";
inline constexpr std::string_view kInvalidInventoryReversal = "invalid_inventory_reversal";
inline constexpr std::string_view kInventoryAlreadyReversed = "inventory_already_reversed";
inline constexpr std::string_view kExpirationNotFound = "expiration_not_found";
inline constexpr std::string_view kExpirationBatchAlreadyExists = "expiration_batch_already_exists";
inline constexpr std::string_view kInventoryNotFound = "inventory_not_found";
inline constexpr std::string_view kInsufficientUnassignedStock = "insufficient_unassigned_stock";

inline constexpr std::string_view kSaleConsumptionReason = "Sale consumption";
inline constexpr std::string_view kFefoConsumptionReason = "FEFO automatic sale consumption";
inline constexpr std::string_view kReturnReason = "Return";

// The movement types an adjustment may carry; the first three take stock out.
inline constexpr std::string_view kOutgoingMovementTypes[] = {"exit", "sale", "waste"};
inline constexpr std::string_view kAdjustmentMovementTypes[] = {"entry",      "purchase", "return", "adjustment",
                                                                "sale",       "exit",     "waste"};

// A stock row.
struct InventoryRow {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  core::Decimal quantity;
  core::Decimal reserved_quantity;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

// A lot; the empty batch number stands for a lot without one.
struct ExpirationLot {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  core::Date expiration_date{};
  std::string batch_number;
  core::Decimal quantity;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct InventoryAdjustment {
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  core::Decimal quantity;  // > 0, unsigned
  std::string movement_type = "entry";
  std::optional<std::string> reason;
  std::optional<core::Date> expiration_date;
  std::optional<std::string> batch_number;
};

struct ExpirationAlert {
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  core::Date expiration_date{};
  std::string batch_number;
  core::Decimal quantity;
  std::string status;  // "expired" or "near_expiration"
};

class InventoryService {
 public:
  explicit InventoryService(db::Session& session) : session_(session) {}

  // The stock row, inserted at 0 when absent (not committed).
  InventoryRow get_or_create_inventory(std::int64_t product_id, std::int64_t store_id);

  // Applies the adjustment with its lot, movement, outbox item and the audit
  // record "inventory.adjust" of `user_id`, and commits them together; on a
  // failure the session is rolled back and nothing is kept. Returns the row
  // as committed.
  InventoryRow adjust(const InventoryAdjustment& adjustment, std::optional<std::int64_t> user_id);

  // Takes stock out for a sale line (lot-controlled products through
  // consume_fefo); returns the movement ids. Queues nothing.
  std::vector<std::int64_t> consume(std::int64_t product_id, std::int64_t store_id, const core::Decimal& quantity,
                                    std::optional<std::int64_t> sale_id = std::nullopt,
                                    std::string_view reason = kSaleConsumptionReason);
  // Takes `quantity` from the product's lots, earliest date first (then
  // batch number in binary order); the stock row is not touched.
  std::vector<std::int64_t> consume_fefo(std::int64_t product_id, std::int64_t store_id,
                                         const core::Decimal& quantity, std::optional<std::int64_t> sale_id,
                                         std::string_view reason = kFefoConsumptionReason);
  // Gives stock back (to the lot when a date is given) with a "return"
  // movement, and queues the movement.
  void restore(std::int64_t product_id, std::int64_t store_id, const core::Decimal& quantity,
               std::optional<core::Date> expiration_date = std::nullopt,
               std::optional<std::string> batch_number = std::nullopt, std::string_view reason = kReturnReason,
               std::optional<std::int64_t> sale_id = std::nullopt);
  // Queues the movement's outbox item without committing.
  void enqueue_movement(const InventoryMovement& movement);
  // Gives each negative movement of the store back exactly once, to the lot
  // it came from.
  void reverse_movements(const std::vector<std::int64_t>& movement_ids, std::int64_t store_id,
                         std::string_view reason);
  // Lots with stock expiring within `days` of today (local date).
  std::vector<ExpirationAlert> expiration_alerts(std::int64_t store_id, std::int64_t days = 30);

  // Reads of the endpoints.
  std::vector<InventoryRow> list_inventory(std::optional<std::int64_t> store_id);
  std::vector<ExpirationLot> list_lots(std::int64_t store_id, std::optional<std::int64_t> product_id);

  // Corrects a lot's date and batch (quantities untouched); commits.
  ExpirationLot update_lot(std::int64_t lot_id, std::int64_t store_id, core::Date expiration_date,
                           const std::optional<std::string>& batch_number, std::optional<std::int64_t> user_id);
  // Places unassigned stock in a lot; the stock itself does not change; commits.
  ExpirationLot allocate_lot(std::int64_t product_id, std::int64_t store_id, core::Date expiration_date,
                             const std::optional<std::string>& batch_number, const core::Decimal& quantity,
                             std::optional<std::int64_t> user_id);

 private:
  InventoryRow load_inventory(std::int64_t row_id);
  ExpirationLot load_lot(std::int64_t lot_id);
  void queue(std::int64_t movement_id);

  db::Session& session_;
};

}  // namespace tikro::services
