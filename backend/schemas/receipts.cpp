/*
 * Defines the receipt page's query record, holding one optional boolean that defaults to false.
 */
#include "backend/schemas/receipts.hpp"

namespace tikro::schemas {

const RecordSchema kReceiptPageQuery{"ReceiptPageQuery", {bool_field("autoprint").optional(false)}};

}  // namespace tikro::schemas
