#pragma once
// For service methods that commit their own unit of work: whatever throws
// inside rolls the session back before the error goes up, so a failure keeps
// nothing of the work (the work itself commits as its last step).
#include "backend/database/session.hpp"

namespace tikro::services {

// Rolls back, swallowing a failure of the rollback itself (the error that
// caused it is the one worth reporting).
inline void rollback_quietly(db::Session& session) noexcept {
  try {
    session.rollback();
  } catch (...) {
  }
}

template <class Work>
auto own_unit_of_work(db::Session& session, Work&& work) {
  try {
    return work();
  } catch (...) {
    rollback_quietly(session);
    throw;
  }
}

}  // namespace tikro::services
