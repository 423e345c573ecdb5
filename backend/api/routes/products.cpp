// Routes under /api/products.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/error.hpp"
#include "backend/schemas/products.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/product_image.hpp"
#include "backend/services/product_service.hpp"
#include "backend/services/store_access.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/store_reference.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kProductsErrors{
    {std::string(services::kProductNotFound), 404},
    {std::string(services::kProductImageNotFound), 404},
    {std::string(services::kCategoryNotFound), 404},
    {std::string(services::kBrandNotFound), 404},
    {std::string(services::kStoreNotFound), 404},
    {std::string(services::kSkuRequired), 400},
    {std::string(services::kUnitRequired), 400},
    {std::string(services::kProductCodeAlreadyExists), 409},
    {std::string(services::kImageBarcodeRequired), 400},
    {std::string(services::kImageFilenameExists), 400},
    {std::string(services::kImageTooLarge), 400},
    {std::string(services::kInvalidProductImage), 400},
    {std::string(services::kInvalidImagePath), 400},
    {std::string(services::kImageStorageUnavailable), 500},
    {std::string(services::kServerBusy), 503},
    {std::string(services::kInvalidStockQuantity), 400},
    {std::string(services::kUnitQuantityMustBeInteger), 400},
    {std::string(services::kStoreNotAuthorizedCode), 403},  // a price of another store or zone
};

namespace {

// The picture and the form around it (a picture past the limit is refused as
// too large by the service as long as the body is taken).
constexpr std::size_t kMaxImageUploadBodyBytes = services::MAX_IMAGE_BYTES + 1024u * 1024u;

// The upload is read up to one byte past the limit, so that a larger one is
// refused as too large without being held whole.
std::string_view uploaded_file(const HttpRequest& request) {
  // The upload is the multipart part named "file"; any other parts of the form are ignored.
  const FormPart* part = request.form_part("file");
  if (part == nullptr) {
    // A missing part is reported in the same shape as a failed schema check, with type "missing"
    // at location body.file, so clients handle it the same way.
    throw ValidationError({ValidationIssue{"missing", {"body", "file"}, "Field required", nullptr, nullptr}});
  }
  // substr only shortens the view and copies nothing. For example, a file of MAX_IMAGE_BYTES + 5
  // bytes becomes a view of MAX_IMAGE_BYTES + 1, which the service refuses as too large. A file of
  // exactly MAX_IMAGE_BYTES passes whole.
  return part->content.substr(0, services::MAX_IMAGE_BYTES + 1);
}

// The shared catalogue as the caller's store sees and edits it (prices of
// its own store or of none; every edit audited with the caller).
services::ProductService catalogue_for(RequestContext& ctx, const CurrentUser& caller) {
  // A new catalogue service is built for each request, bound to the caller's id and to
  // own_store(caller), so every read and edit runs as that store.
  return services::ProductService(ctx.db(), services::CatalogueEditor{caller.id, own_store(caller)});
}

// product_read_text produces the JSON as a string, which is sent as text with a JSON content type
// instead of through HttpResponse::json.
HttpResponse product_answer(const services::Product& product, int status = 200) {
  return HttpResponse::text(product_read_text(product), status, "application/json");
}

}  // namespace

void register_products_routes(Router& router) {
  // The group rule admits store administrators. Several GETs below also name the operator role in
  // their own require_roles.
  auto products = router.group("/api/products", kProductsErrors, roles_rule({kStoreAdminRole}));

  // This route raises the body cap to kMaxImageUploadBodyBytes, the picture limit plus 1 MiB for
  // the form around it. Without that, a large but valid picture would be cut off before
  // uploaded_file sees it.
  products.post(
      "/{product_id:int}/image",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // The view points into the request body, so it is only valid while this handler runs.
        const std::string_view upload = uploaded_file(ctx.request());
        // caller.id goes both into the editor built by catalogue_for and to upload_image directly.
        return product_answer(
            catalogue_for(ctx, caller).upload_image(ctx.path().integer("product_id"), upload, caller.id));
      },
      {.max_body_bytes = kMaxImageUploadBodyBytes});
  products.get("/{product_id:int}/image", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    // The service returns the stored picture's bytes, which are sent as image/webp.
    HttpResponse response = HttpResponse::text(
        catalogue_for(ctx, caller).image_bytes(ctx.path().integer("product_id")), 200, "image/webp");
    // "private" keeps shared caches from storing a role-restricted picture, and "no-cache" makes
    // the browser revalidate before each reuse.
    response.set_header("Cache-Control", "private, no-cache");
    return response;
  });

  products.get("/categories", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    // The list starts as an empty JSON array, so a catalogue with no categories answers [] rather
    // than null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& category : catalogue_for(ctx, caller).list_categories()) {
      list.push_back(category_read(category));
    }
    return HttpResponse::json(list);
  });
  products.post(
      "/categories",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // kCategoryCreate requires the name; the description may be absent. A created category
        // answers 201.
        return HttpResponse::json(category_read(catalogue_for(ctx, caller).create_category(
                                      ctx.body().string("name"), ctx.body().optional_string("description"))),
                                  201);
      },
      {.body = &kCategoryCreate});
  products.del("/categories/{category_id:int}", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole});
    // delete_category returns false when nothing was removed; that case is raised as
    // kCategoryNotFound and answered as 404.
    if (!catalogue_for(ctx, caller).delete_category(ctx.path().integer("category_id"))) {
      throw core::ServiceError(std::string(services::kCategoryNotFound));
    }
    // A successful delete answers 204 with no body and no content type.
    return HttpResponse::text("", 204, "");
  });

  products.get(
      "",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // include_inactive comes from the query checked by kProductListQuery. The whole list is
        // serialised to one JSON string by products_read_text.
        return HttpResponse::text(
            products_read_text(catalogue_for(ctx, caller).list_products(ctx.query().boolean("include_inactive"))),
            200, "application/json");
      },
      {.query = &kProductListQuery});
  products.post(
      "",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // A created product answers 201 through product_answer, in the same body shape as a read.
        return product_answer(catalogue_for(ctx, caller).create_product(product_create(ctx.body())), 201);
      },
      {.body = &kProductCreate});
  products.post(
      "/with-price",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // The product and its price are created in a single service call, and the answer is the
        // product.
        return product_answer(
            catalogue_for(ctx, caller).create_product_with_price(product_with_price_create(ctx.body())), 201);
      },
      {.body = &kProductWithPriceCreate});
  products.post(
      "/prices",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // A price for another store or zone is refused by the service with
        // kStoreNotAuthorizedCode.
        auto price = catalogue_for(ctx, caller).create_price(product_price_create(ctx.body()));
        // The answer holds only the id, the product id and the price, formatted as fixed-point
        // text with kMoneyScale decimals rather than as a JSON number.
        return HttpResponse::json({{"id", price.id},
                                   {"product_id", price.product_id},
                                   {"price", price.price.to_fixed(services::kMoneyScale)}},
                                  201);
      },
      {.body = &kProductPriceCreate});
  products.get("/{product_id:int}", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    // get_product returns an empty optional for a product the caller's store cannot find. That
    // case becomes kProductNotFound and is answered as 404.
    auto product = catalogue_for(ctx, caller).get_product(ctx.path().integer("product_id"));
    if (!product) throw core::ServiceError(std::string(services::kProductNotFound));
    return product_answer(*product);
  });
  products.patch(
      "/{product_id:int}",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // update_product also returns an empty optional when no product matches, and that case is
        // handled the same way as in the read.
        auto product = catalogue_for(ctx, caller).update_product(ctx.path().integer("product_id"),
                                                                          product_update(ctx.body()));
        if (!product) throw core::ServiceError(std::string(services::kProductNotFound));
        return product_answer(*product);
      },
      {.body = &kProductUpdate});
}

}  // namespace tikro::api
