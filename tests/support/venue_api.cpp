/*
 * Fixture that serves the venue, cash and sales routes through an ApiStore. SetUp puts the store
 * into billiards mode and keeps bearer values for its administrator and operator. send() maps a
 * method name onto the matching ApiStore call and wraps the reply through json_answer.
 */
#include "tests/support/venue_api.hpp"

#include "backend/api/routes/routes.hpp"
#include "backend/services/system_settings_service.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::testing {

VenueApi::VenueApi()
    : store_([](api::Router& router) {
        api::register_venue_routes(router);
        api::register_cash_routes(router);
        api::register_sales_routes(router);
      }) {}

void VenueApi::SetUp() {
  store_.db().set_setting(services::business_mode_key(store_.store_id()), "billiards");
  admin_ = ApiStore::bearer(store_.admin_id());
  operator_ = ApiStore::bearer(store_.operator_id());
}

JsonAnswer VenueApi::send(const std::string& method, const std::string& path, const std::string& who,
                          const nlohmann::json& body) {
  const std::string text = body.is_null() ? "" : body.dump();
  // Any method other than GET, POST, PUT or PATCH falls through to DELETE; GET and DELETE send no
  // body.
  if (method == "GET") return json_answer(store_.get(path, who), true);
  if (method == "POST") return json_answer(store_.post(path, who, text), true);
  if (method == "PUT") return json_answer(store_.put(path, who, text), true);
  if (method == "PATCH") return json_answer(store_.patch(path, who, text), true);
  return json_answer(store_.del(path, who), true);
}

std::int64_t VenueApi::product(const std::string& sku, const char* price, const char* stock) {
  auto s = store_.db().session();
  const auto id = insert_venue_product(*s, store_.store_id(), sku, price, stock);
  // Committed here so the server's own sessions can see the product.
  s->commit();
  return id;
}

}  // namespace tikro::testing
