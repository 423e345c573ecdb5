// The settled division of an account paid by several people.
#include "backend/models/tables.hpp"

namespace tikro::models {

std::vector<Table> account_split_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"account_split_payments",
            {
                integer("account_id").primary().references("table_accounts"),
                json("breakdown").not_null(),
            },
            {}, {}, false},
  };
}

}  // namespace tikro::models
