#pragma once
// The store's daily sums of sales as text, to compare what the writers kept
// with what a rebuild from the sales and their lines makes.
#include <cstdint>
#include <string>

#include "backend/database/session.hpp"

namespace tikro::testing {

// Every row of the store's daily sums, one line each, in key order; the
// zone key is left out. Equal texts are equal sums.
std::string sales_summary_text(db::Session& session, std::int64_t store_id);

struct KeptAndRebuilt {
  std::string kept;
  std::string rebuilt;
};
// The sums as the store holds them, then as services::rebuild_sales_summary
// makes them; the rebuild is rolled back, so the store is left as it was.
KeptAndRebuilt kept_and_rebuilt_summary(db::Session& session, std::int64_t store_id);

}  // namespace tikro::testing
