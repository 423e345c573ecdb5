// /api/products through real HTTP on a throw-away store.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/role_matrix.hpp"
#include "tests/support/test_pictures.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

using testing::png_picture;

// Each test gets a new ApiStore carrying only the product routes, plus administrator and operator
// tokens.
class ProductsRoutesTest : public ::testing::Test {
 protected:
  // Checks the expected status and parses the body; a failed request gives null and an empty body
  // gives an empty json, so callers never parse what is not there. EXPECT rather than ASSERT lets
  // the test go on after a wrong status.
  json body(const httplib::Result& result, int status) {
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, status) << result->body;
    return result->body.empty() ? json() : json::parse(result->body);
  }

  // Sends the product as the administrator; 201 is expected unless the caller says otherwise, and
  // `patch` likewise expects 200.
  json create(const json& product, int status = 201) {
    return body(store_.post("/api/products", admin_, product.dump()), status);
  }

  json patch(std::int64_t id, const json& change, int status = 200) {
    return body(store_.patch("/api/products/" + std::to_string(id), admin_, change.dump()), status);
  }

  // The folder under the isolated home where pictures are written; its last name is the prefix
  // that `image_path` values carry.
  std::filesystem::path picture_folder() {
    return store_.db().secrets().isolated().home() / "Documents" / "Tikro" / "inventarios" / "imagen de inventario";
  }

  testing::ApiStore store_{register_products_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
};

// Reads must be allowed for the operator and every write refused; the last entry sends a PNG as a
// multipart field named "file".
TEST_F(ProductsRoutesTest, EachEndpointAppliesItsRoleRule) {
  auto id = create({{"sku", "R1"}, {"name", "Roles"}, {"barcode", "R1"}}).at("id").get<std::int64_t>();
  const std::string one = "/api/products/" + std::to_string(id);
  // An allowed request may still be refused for what it asks (a missing picture).
  testing::expect_role_rules(store_, {
      {"GET", "/api/products", "", true},
      {"GET", one, "", true},
      {"GET", "/api/products/categories", "", true},
      {"GET", one + "/image", "", true},
      {"POST", "/api/products", R"({"sku":"R2","name":"x"})", false},
      {"POST", "/api/products/with-price", R"({"sku":"R3","name":"x","store_id":1,"price":1})", false},
      {"POST", "/api/products/categories", R"({"name":"c"})", false},
      {"POST", "/api/products/prices", json({{"product_id", id}, {"price", 5}}).dump(), false},
      {"PATCH", one, R"({"name":"y"})", false},
      {"DELETE", "/api/products/categories/999", "", false},
      {"POST", one + "/image", png_picture(2, 2), false, "file"},
  }, {.allowed_status = 0});
}

TEST_F(ProductsRoutesTest, TheListIsInBinaryNameOrderWithCategoryAndCurrentPrice) {
  // The category name is trimmed on save, and posting the trimmed name again returns the same row.
  auto category = body(store_.post("/api/products/categories", admin_, R"({"name":"  Bebidas "})"), 201);
  EXPECT_EQ(category.at("name"), "Bebidas");
  EXPECT_EQ(body(store_.post("/api/products/categories", admin_, R"({"name":"Bebidas"})"), 201).at("id"),
            category.at("id"))
      << "the same name gives the same row";

  // The names differ in case and first byte: byte order puts uppercase before lowercase and the
  // multibyte first byte after all ASCII, giving "Agua", "B", "a", "b", "água".
  for (const char* name : {"b", "\xC3\xA1gua", "B", "a"}) {  // "água"
    create({{"sku", std::string("S-") + name}, {"name", name}, {"category_id", category.at("id")}});
  }
  // A price given at creation comes back as current_price with two decimals (1500 gives
  // "1500.00"); with unit LT, `is_bulk` true is kept.
  auto with_price = body(store_.post("/api/products/with-price", admin_,
                                     json({{"sku", "P-1"}, {"name", "Agua"}, {"store_id", store_.store_id()},
                                           {"price", 1500}, {"unit", "LT"}, {"is_bulk", true}})
                                         .dump()),
                         201);
  EXPECT_EQ(with_price.at("current_price"), "1500.00");
  EXPECT_EQ(with_price.at("discount_value"), "0.00");
  EXPECT_EQ(with_price.at("is_bulk"), true);
  // Inactive products are left out of the default list; "0 oculto" only appears with
  // include_inactive, first because '0' sorts before letters.
  auto hidden = create({{"sku", "H-1"}, {"name", "0 oculto"}});
  patch(hidden.at("id"), {{"is_active", false}});

  auto listed = body(store_.get("/api/products", operator_), 200);
  std::vector<std::string> names;
  for (const auto& p : listed) names.push_back(p.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"Agua", "B", "a", "b", "\xC3\xA1gua"}));
  // Index 1 is "B", which has the category and no price, hence a null current_price.
  EXPECT_EQ(listed[1].at("category_name"), "Bebidas");
  EXPECT_EQ(listed[1].at("current_price"), nullptr);
  // The exact set of members, so adding or dropping a field in the answer fails here.
  const std::set<std::string> members = {
      "image_path",   "id",         "central_product_id",  "sku",           "barcode",         "name",
      "description",  "category_id", "category_name",      "brand_id",      "unit",            "is_bulk",
      "controls_expiration", "is_active", "current_price", "discount_type", "discount_value",  "discount_reason",
      "discount_starts_at", "discount_ends_at", "created_at", "updated_at"};
  std::set<std::string> got;
  for (const auto& [name, value] : listed[0].items()) got.insert(name);
  EXPECT_EQ(got, members);

  auto all = body(store_.get("/api/products?include_inactive=true", admin_), 200);
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].at("name"), "0 oculto");

  // Deleting the category keeps its products, without category.
  EXPECT_EQ(store_.del("/api/products/categories/" + to_string(category.at("id")), admin_)->status, 204);
  // Deleting again finds nothing and gives 404.
  EXPECT_EQ(store_.del("/api/products/categories/" + to_string(category.at("id")), admin_)->status, 404);
  auto after = body(store_.get("/api/products", admin_), 200);
  // All five active products remain; "B" now has no category id or name.
  EXPECT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1].at("category_id"), nullptr);
  EXPECT_EQ(after[1].at("category_name"), nullptr);
}

TEST_F(ProductsRoutesTest, TextsComeBackAsSentWhateverTheyHold) {
  // Quotes, a backslash, a tab, a newline, a control byte and multibyte sequences, all of which
  // must survive JSON escaping and storage unchanged.
  const std::string name = "Caf\xC3\xA9 \"doble\" \\ tab\t line\n bell\x01 \xF0\x9F\x8D\xBA";
  auto created = create({{"sku", "T-1"}, {"name", name}, {"description", "</script>"}});
  EXPECT_EQ(created.at("name"), name);
  auto listed = body(store_.get("/api/products", admin_), 200);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("name"), name);
  EXPECT_EQ(listed[0].at("description"), "</script>");
  // The listed entry equals the create answer member by member.
  EXPECT_EQ(listed[0], created);
}

// No price gives null; a price with no store gives "10.50"; a store-bound price wins at "12.00";
// deactivated, it gives way back to "10.50"; posting the same product and store again updates that
// row to 13 and brings it back; a null store updates the unbound row, so two rows remain; a
// negative price gets 422.
TEST_F(ProductsRoutesTest, CurrentPricePrefersAnActiveStoreBoundPriceAndUpsertsByScope) {
  auto id = create({{"sku", "PR"}, {"name", "Precio"}}).at("id").get<std::int64_t>();
  auto current = [&] { return body(store_.get("/api/products/" + std::to_string(id), admin_), 200).at("current_price"); };
  EXPECT_EQ(current(), nullptr);

  auto unbound = body(store_.post("/api/products/prices", admin_, json({{"product_id", id}, {"price", "10.5"}}).dump()),
                      201);
  EXPECT_EQ(unbound.at("price"), "10.50");
  EXPECT_EQ(current(), "10.50");
  const json bound_price = {{"product_id", id}, {"store_id", store_.store_id()}, {"price", 12}, {"currency", "USD"}};
  auto bound = body(store_.post("/api/products/prices", admin_, bound_price.dump()), 201);
  EXPECT_EQ(current(), "12.00");

  // Deactivated, the store-bound row gives way; posting its scope again
  // updates the same row and brings it back.
  {
    auto s = store_.db().session();
    // Deactivation is done with SQL because no route used here deactivates a price.
    s->execute("UPDATE product_prices SET is_active = FALSE WHERE id = ?", {bound.at("id").get<std::int64_t>()});
    s->commit();
  }
  EXPECT_EQ(current(), "10.50");
  json again = bound_price;
  again["price"] = 13;
  auto upserted = body(store_.post("/api/products/prices", admin_, again.dump()), 201);
  EXPECT_EQ(upserted.at("id"), bound.at("id"));
  EXPECT_EQ(current(), "13.00");
  auto null_scope = body(store_.post("/api/products/prices", admin_,
                                     json({{"product_id", id}, {"store_id", nullptr}, {"price", 9}}).dump()),
                         201);
  EXPECT_EQ(null_scope.at("id"), unbound.at("id")) << "an absent store matches the row without store";
  auto s = store_.db().session();
  EXPECT_EQ(*s->scalar_int("SELECT count(*) FROM product_prices WHERE product_id = ?", {id}), 2);

  EXPECT_EQ(store_.post("/api/products/prices", admin_, json({{"product_id", id}, {"price", -1}}).dump())->status, 422);
}

// A code may not repeat across both columns: an sku equal to another product's sku or barcode
// conflicts, as does a barcode equal to an sku, on both create routes and on update.
TEST_F(ProductsRoutesTest, CodesAreUniqueAcrossSkuAndBarcodeOnCreateAndUpdate) {
  auto first = create({{"sku", "A-1"}, {"name", "Uno"}, {"barcode", "770001"}});
  auto second = create({{"sku", "B-1"}, {"name", "Dos"}});
  struct Case {
    std::string path;
    json product;
  };
  const Case conflicts[] = {
      {"/api/products", {{"sku", "A-1"}, {"name", "x"}}},
      {"/api/products", {{"sku", "770001"}, {"name", "x"}}},
      {"/api/products", {{"sku", "C-1"}, {"name", "x"}, {"barcode", "A-1"}}},
      {"/api/products/with-price", {{"sku", "A-1"}, {"name", "x"}, {"store_id", store_.store_id()}, {"price", 1}}},
  };
  for (const auto& c : conflicts) {
    EXPECT_EQ(body(store_.post(c.path, admin_, c.product.dump()), 409),
              json({{"detail", "product_code_already_exists"}}))
        << c.product.dump();
  }
  const std::int64_t id = second.at("id");
  // Blank and null sku are both refused as required.
  EXPECT_EQ(patch(id, {{"sku", "   "}}, 400), json({{"detail", "sku_required"}}));
  EXPECT_EQ(patch(id, {{"sku", nullptr}}, 400), json({{"detail", "sku_required"}}));
  EXPECT_EQ(patch(id, {{"sku", "770001"}}, 409), json({{"detail", "product_code_already_exists"}}));
  // The barcode is trimmed before the check, so " A-1 " collides with sku "A-1".
  EXPECT_EQ(patch(id, {{"barcode", " A-1 "}}, 409), json({{"detail", "product_code_already_exists"}}));
  EXPECT_EQ(patch(id, {{"unit", nullptr}}, 400), json({{"detail", "unit_required"}}));
  // These fields cannot be set to null and fail validation with 422 instead of a named detail.
  for (const char* field : {"name", "is_active", "is_bulk", "controls_expiration", "discount_value"}) {
    EXPECT_EQ(store_.patch("/api/products/" + std::to_string(id), admin_, json({{field, nullptr}}).dump())->status, 422)
        << field;
  }
  // "KG " is not trimmed the way sku is; it fails validation with location body.unit.
  EXPECT_EQ(patch(id, {{"unit", "KG "}}, 422).at("detail")[0].at("loc"), json({"body", "unit"}));
  EXPECT_EQ(patch(999999, {{"name", "x"}}, 404), json({{"detail", "Product not found"}}));

  // The sku is trimmed, a blank barcode becomes null, `is_bulk` true is dropped because the unit
  // stays UND, and "1500.5" is stored as "1500.50".
  auto changed = patch(id, {{"sku", " B-2 "}, {"barcode", "  "}, {"is_bulk", true}, {"discount_type", "value"},
                            {"discount_value", "1500.5"}, {"discount_starts_at", "2026-01-01"}});
  EXPECT_EQ(changed.at("sku"), "B-2");
  EXPECT_EQ(changed.at("barcode"), nullptr);
  EXPECT_EQ(changed.at("is_bulk"), false) << "is_bulk follows the unit";
  EXPECT_EQ(changed.at("discount_value"), "1500.50");
  EXPECT_EQ(changed.at("discount_starts_at"), "2026-01-01");
  auto s = store_.db().session();
  // The update's audit records previous and new sku and unit, with UND on both sides since the
  // unit did not change.
  auto audit = s->query_one("SELECT user_id, metadata_json FROM audit_logs WHERE action = 'product.update'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(json::parse(audit->get_text("metadata_json")),
            json({{"previous_sku", "B-1"}, {"sku", "B-2"}, {"previous_unit", "UND"}, {"unit", "UND"}}));
  (void)first;
}

// Blank or whitespace codes are stored as absent rather than as one shared empty code: the sku
// becomes "PROD-" plus the id padded to six digits, and the barcode becomes null unless it holds
// text after trimming.
TEST_F(ProductsRoutesTest, BlankCodesOnCreateAreAbsentNotDuplicates) {
  struct Case {
    std::string path;
    json product;
  };
  const Case cases[] = {
      {"/api/products", {{"sku", ""}, {"name", "Sin codigos"}, {"barcode", ""}}},
      {"/api/products", {{"sku", "   "}, {"name", "Sin codigos 2"}, {"barcode", "  "}}},
      {"/api/products/with-price",
       {{"sku", ""}, {"name", "Con precio"}, {"barcode", nullptr}, {"store_id", store_.store_id()}, {"price", 5}}},
      {"/api/products", {{"sku", ""}, {"name", "Solo barras"}, {"barcode", " 7701 "}}},
  };
  std::set<std::string> skus;
  for (const Case& c : cases) {
    const json created = body(store_.post(c.path, admin_, c.product.dump()), 201);
    const std::int64_t id = created.at("id");
    char expected[32];
    // Id 12 expects "PROD-000012".
    std::snprintf(expected, sizeof expected, "PROD-%06lld", static_cast<long long>(id));
    EXPECT_EQ(created.at("sku"), expected) << c.product.dump();
    skus.insert(created.at("sku"));
    if (c.product.at("name") == "Solo barras") {
      EXPECT_EQ(created.at("barcode"), "7701");
    } else {
      EXPECT_EQ(created.at("barcode"), nullptr) << c.product.dump();
    }
  }
  // Four distinct automatic codes, one per case.
  EXPECT_EQ(skus.size(), std::size(cases));
  // A product that took the next automatic code by hand pushes the automatic one aside.
  auto s = store_.db().session();
  // With max id 4, next is 5 and taken is "PROD-000006": the product made by hand gets id 5 with
  // that sku, then the next blank product gets id 6, finds its automatic code in use and gets
  // "PROD-000006-2".
  const std::int64_t next = *s->scalar_int("SELECT max(id) FROM products") + 1;
  // Closed before the next requests are sent.
  s->close();
  char taken[32];
  std::snprintf(taken, sizeof taken, "PROD-%06lld", static_cast<long long>(next + 1));
  create({{"sku", taken}, {"name", "Codigo a mano"}});
  EXPECT_EQ(create({{"sku", ""}, {"name", "Otro sin codigo"}}).at("sku"), std::string(taken) + "-2");
}

// A KG product with 2.5 in stock changed to UND keeps 2, and the 0.5 removed is recorded as a
// normalization movement carrying the edit as its reason.
TEST_F(ProductsRoutesTest, ChangingTheUnitToUnitsCutsTheStockWithAMovement) {
  auto product = create({{"sku", "KG-1"}, {"name", "Queso"}, {"unit", "KG"}, {"is_bulk", true}});
  const std::int64_t id = product.at("id");
  {
    auto s = store_.db().session();
    testing::insert_stock(*s, id, store_.store_id(), "2.5");
    s->commit();
  }
  auto changed = patch(id, {{"unit", "UND"}});
  EXPECT_EQ(changed.at("unit"), "UND");
  EXPECT_EQ(changed.at("is_bulk"), false);
  auto s = store_.db().session();
  EXPECT_EQ(testing::stock_of(*s, id, store_.store_id()), core::Decimal::from_string("2"));
  auto movement = s->query_one("SELECT movement_type, quantity, reason FROM inventory_movements WHERE product_id = ?",
                               {id});
  ASSERT_TRUE(movement);
  EXPECT_EQ(movement->get_text(0), "normalization");
  EXPECT_EQ(movement->get_decimal(1, 3), core::Decimal::from_string("-0.5"));
  EXPECT_EQ(movement->get_text(2), "Edicion producto: KG a UND");
}

// Pictures are named after the barcode, served with no-cache headers and moved with barcode
// changes; refused or failed uploads leave the stored bytes in place.
TEST_F(ProductsRoutesTest, PicturesAreStoredUnderTheBarcodeAndFollowItsChanges) {
  auto product = create({{"sku", "IMG"}, {"name", "Foto"}, {"barcode", "7701"}});
  const std::string path = "/api/products/" + to_string(product.at("id")) + "/image";
  EXPECT_EQ(body(store_.get(path, operator_), 404), json({{"detail", "Product image not found"}}));

  auto uploaded = body(store_.post_file(path, admin_, "file", png_picture(300, 100)), 200);
  EXPECT_EQ(uploaded.at("image_path"), "imagen de inventario/7701.webp");
  auto served = store_.get(path, operator_);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/webp");
  EXPECT_EQ(served->get_header_value("Cache-Control"), "private, no-cache");
  // The served bytes are exactly the file on disk.
  EXPECT_EQ(std::optional<std::string>(served->body), core::read_file(picture_folder() / "7701.webp"));

  // A refused upload keeps the stored picture.
  EXPECT_EQ(body(store_.post_file(path, admin_, "file", "GIF89a not really"), 400),
            json({{"detail", "invalid_product_image"}}));
  // 8,388,609 bytes, one more than 8 MiB, is refused as too large.
  EXPECT_EQ(body(store_.post_file(path, admin_, "file", std::string(8'388'609, 'x')), 400),
            json({{"detail", "image_too_large"}}));
  // A picture sent under any field name other than "file" fails validation.
  EXPECT_EQ(store_.post_file(path, admin_, "other", png_picture(2, 2))->status, 422);
  EXPECT_EQ(core::read_file(picture_folder() / "7701.webp"), std::optional<std::string>(served->body));

  // A failure after the file was written puts the previous bytes back.
  {
    auto s = store_.db().session();
    // The trigger must fail the picture's audit insert on both databases: PostgreSQL needs a
    // trigger function, SQLite raises from the trigger body.
    if (testing::central_database()) {
      s->execute_script(R"sql(
        CREATE FUNCTION refuse_picture_audit() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
          IF NEW.action = 'product.image' THEN RAISE EXCEPTION 'refused by the test'; END IF;
          RETURN NEW;
        END $$;
        CREATE TRIGGER refuse_picture_audit BEFORE INSERT ON audit_logs
          FOR EACH ROW EXECUTE FUNCTION refuse_picture_audit();
      )sql");
    } else {
      s->execute_script(R"sql(
        CREATE TRIGGER refuse_picture_audit BEFORE INSERT ON audit_logs WHEN NEW.action = 'product.image'
        BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;
      )sql");
    }
    s->commit();
  }
  auto failed = store_.post_file(path, admin_, "file", png_picture(10, 10));
  ASSERT_TRUE(failed);
  // Any failing status; what matters is that the first upload's bytes are still on disk.
  EXPECT_NE(failed->status, 200);
  EXPECT_EQ(core::read_file(picture_folder() / "7701.webp"), std::optional<std::string>(served->body));
  {
    // Dropped so later changes to this product can write their audit rows.
    auto s = store_.db().session();
    s->execute(testing::central_database() ? "DROP TRIGGER refuse_picture_audit ON audit_logs"
                                           : "DROP TRIGGER refuse_picture_audit");
    s->commit();
  }

  // A new barcode renames the file; clearing it is refused.
  auto renamed = patch(product.at("id"), {{"barcode", "7702"}});
  EXPECT_EQ(renamed.at("image_path"), "imagen de inventario/7702.webp");
  // The old file no longer exists; the same bytes now sit under the new name.
  EXPECT_FALSE(std::filesystem::exists(picture_folder() / "7701.webp"));
  EXPECT_EQ(core::read_file(picture_folder() / "7702.webp"), std::optional<std::string>(served->body));
  // A product with a picture may not lose its barcode, since the file is named after it.
  EXPECT_EQ(patch(product.at("id"), {{"barcode", nullptr}}, 400), json({{"detail", "image_barcode_required"}}));

  // Another product cannot take that file, nor can a product without barcode have one.
  auto other = create({{"sku", "IMG-2"}, {"name", "Otra"}});
  // A product with no barcode cannot take a picture at all.
  EXPECT_EQ(body(store_.post_file("/api/products/" + to_string(other.at("id")) + "/image", admin_, "file",
                                  png_picture(2, 2)),
                 400),
            json({{"detail", "image_barcode_required"}}));
  EXPECT_EQ(body(store_.post_file("/api/products/999999/image", admin_, "file", png_picture(2, 2)), 404),
            json({{"detail", "Product not found"}}));
  {
    auto s = store_.db().session();
    // The other product is given image path "7702B.webp" with no file written, and this product
    // barcode "7702b", differing only in letter case.
    s->execute("UPDATE products SET barcode = '7702B', image_path = 'imagen de inventario/7702B.webp' WHERE id = ?",
               {other.at("id").get<std::int64_t>()});
    s->execute("UPDATE products SET barcode = '7702b' WHERE id = ?", {product.at("id").get<std::int64_t>()});
    s->commit();
  }
  // This upload would name its file "7702b.webp", which clashes with the other product's stored
  // path in all but case, so it is refused.
  EXPECT_EQ(body(store_.post_file(path, admin_, "file", png_picture(2, 2)), 400),
            json({{"detail", "image_filename_exists"}}));
}

}  // namespace
}  // namespace tikro::api
