#include "backend/schemas/receipts.hpp"

namespace tikro::api {

const RecordSchema kReceiptPageQuery{"ReceiptPageQuery", {bool_field("autoprint").optional(false)}};

}  // namespace tikro::api
