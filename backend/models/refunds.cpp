// Refunds of sales and the lines each refund covers.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns refunds after sales. Each refund names its sale, store and user and carries an amount
// and a reason, and sale_id is indexed so a sale's refunds can be looked up.
std::vector<Table> refund_tables() {
  using namespace tikro::db::schema;
  // The unique key on sale_detail_id alone enforces the at-most-once rule. The primary key on the
  // pair would still let one line appear in two refunds.
  return {
      Table{"sale_refunds",
            {
                id_column(),
                integer("sale_id").not_null().references("sales").indexed(),
                integer("store_id").not_null().references("stores"),
                integer("user_id").not_null().references("users"),
                money("amount").not_null(),
                varchar("reason", 240).not_null(),
            },
            {}, {}, true},
      // A sale line is refunded at most once.
      Table{"sale_refund_details",
            {
                integer("refund_id").not_null().references("sale_refunds"),
                integer("sale_detail_id").not_null().references("sale_details"),
            },
            {primary_key_constraint({"refund_id", "sale_detail_id"}),
             unique_constraint({"sale_detail_id"}, "uq_sale_refund_detail")},
            {}, false},
  };
}

}  // namespace tikro::models
