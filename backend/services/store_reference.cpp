/*
 * Refuses kStoreNotFound when no stores row has the id, before any foreign-key check can.
 */
#include "backend/services/store_reference.hpp"

#include "backend/core/error.hpp"

namespace tikro::services {

void require_store(db::Session& session, std::int64_t store_id) {
  if (!session.scalar_int("SELECT id FROM stores WHERE id = ?", {store_id})) core::refuse(kStoreNotFound);
}

}  // namespace tikro::services
