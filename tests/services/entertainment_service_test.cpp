// Bundles and rounds through EntertainmentService: the bundle's price, the
// stock a round takes and gives back, the validity by local date, the
// shortfall text, the idempotent request and the round numbers.
#include "backend/services/entertainment_service.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/core/error.hpp"
#include "backend/services/inventory_service.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/venue_rows.hpp"
#include "tests/support/venue_store.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::account_change;
using testing::d;
using testing::kTestNow;
using testing::refusal;

// Each round takes its own request id: reusing one with the same items is a retry of that round,
// and reusing it with other items is refused (see the idempotency test), so three ids allow three
// separate rounds.
constexpr const char* kRequestA = "6f1c1f0e-3b7a-4c36-9a55-0d3c2b1e8f10";
constexpr const char* kRequestB = "0b8f0c61-1d3e-4a8f-8a1c-9b2e4f6a7c10";
constexpr const char* kRequestC = "5a7c2e10-9d8b-4f3e-b1a2-c3d4e5f60718";

class EntertainmentServiceTest : public testing::VenueStore {
 protected:
  // Every test starts with one table billed by consumption and its account open, so the first
  // confirm_round passes revision 1 and each accepted change raises it by one.
  void SetUp() override {
    VenueStore::SetUp();
    table_ = new_table("Mesa 1", kBillingConsumption, "0");
    account_ = open(table_).account.id;
  }

  template <class Work>
  auto fun(Work&& work) {
    // fun wraps the VenueService handed out by act in an EntertainmentService for one call and
    // returns that call's result; every helper below goes through it, so each call gets a fresh
    // service.
    return act([&](VenueService& venue) {
      EntertainmentService entertainment(venue);
      return work(entertainment);
    });
  }
  std::int64_t bundle(BundleInput input) {
    // save_bundle with no id creates a bundle; the "id" of the returned JSON is the key later
    // rounds pass as the bundle item's source id.
    return fun([&](EntertainmentService& e) { return e.save_bundle(std::nullopt, input); }).at("id");
  }
  // RoundInput takes, in order, the revision, the request id, the source round and the items;
  // source names a round being repeated and stays empty for a new round.
  AccountRecord round(std::int64_t revision, const char* request, std::vector<RoundItemInput> items,
                      std::optional<std::int64_t> source = std::nullopt) {
    return fun([&](EntertainmentService& e) {
      return e.confirm_round(account_, RoundInput{revision, request, source, std::move(items)});
    });
  }
  AccountRecord cancel(std::int64_t revision, std::int64_t round_id) {
    // A cancel needs the account's current revision like any other change and, when accepted,
    // raises it by one.
    return fun([&](EntertainmentService& e) { return e.cancel_round(account_, round_id, RoundCancel{revision}); });
  }
  // 2 × A at 3000 and 1 × B at 2500, 10 % off: 7650 a unit.
  BundleInput combo(std::int64_t a, std::int64_t b) {
    BundleInput input;
    input.name = "Combo";
    input.components = {{a, 2}, {b, 1}};
    input.pricing = "percentage";
    input.discount = d("10");
    return input;
  }

  // Both are set in SetUp; account_ is the account every round and cancel of this fixture acts on.
  std::int64_t table_ = 0, account_ = 0;
};

TEST_F(EntertainmentServiceTest, APercentageBundleCostsItsDiscountedSumAndTakesItsStockAtConfirmation) {
  const std::int64_t a = product("A", "3000", "20");
  const std::int64_t b = product("B", "2500", "10");
  const std::int64_t combo_id = bundle(combo(a, b));
  // Three combos plus one B: A loses 3 × 2 = 6 (20 → 14) and B loses 3 × 1 + 1 = 4 (10 → 6); the
  // total is 3 × 7650 = 22950 plus 2500 = 25450.
  const AccountRecord record = round(1, kRequestA, {{"bundle", combo_id, 3}, {"product", b, 1}});

  EXPECT_EQ(stock(a), d("14"));
  EXPECT_EQ(stock(b), d("6"));
  EXPECT_EQ(record.account.revision, 2);
  ASSERT_EQ(record.rounds.size(), 1u);
  const json& shown = record.rounds.at(0);
  EXPECT_EQ(shown.at("number"), 1);
  EXPECT_EQ(shown.at("status"), "confirmed");
  EXPECT_EQ(shown.at("user"), "Usuario mesero");
  EXPECT_EQ(shown.at("total"), "25450");
  const json& item = shown.at("items").at(0);
  EXPECT_EQ(item.at("name"), "Combo");
  EXPECT_EQ(item.at("unit_price"), "7650");
  EXPECT_EQ(item.at("total"), "22950");
  // Components report what the whole line takes (3 combos × 2 A = 6, × 1 B = 3) at each product's
  // own list price, not a discounted share.
  EXPECT_EQ(item.at("components"),
            json::parse(R"([{"product_id":)" + std::to_string(a) +
                        R"(,"name":"Producto A","quantity":6,"unit_price":"3000"},{"product_id":)" +
                        std::to_string(b) + R"(,"name":"Producto B","quantity":3,"unit_price":"2500"}])"));
  EXPECT_FALSE(item.contains("movements")) << "stock movements stay inside";
  EXPECT_EQ(record.quote.products_total, d("25450"));
  // Movements carry the reason "Ronda <round id>": one each for A and B from the bundle line and
  // one for the lone B line, three in all.
  EXPECT_EQ(count("SELECT count(*) FROM inventory_movements WHERE reason = ?",
                  {"Ronda " + std::to_string(shown.at("id").get<std::int64_t>())}),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action = 'BUNDLE_ADDED'"), 1);
}

TEST_F(EntertainmentServiceTest, FixedAndSumPricesRoundToTheStoreQuantum) {
  const std::int64_t a = product("A", "1000.40", "50");
  struct Case {
    const char* pricing;
    const char* price;
    const char* discount;
    const char* unit_price;
  };
  // The component's price is first rounded to the quantum: 1000 a unit.
  const Case cases[] = {{"sum", "0", "0", "2000"}, {"fixed", "4999.50", "0", "5000"}, {"percentage", "0", "33.33", "1333"}};
  // Each accepted round raises the revision, so the next case passes the next value, and each case
  // needs its own request id so it is not taken for a retry.
  std::int64_t revision = 1;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pricing);
    BundleInput input;
    input.name = std::string("Canasta ") + c.pricing;
    input.components = {{a, 2}};
    input.pricing = c.pricing;
    input.price = d(c.price);
    input.discount = d(c.discount);
    const std::int64_t id = bundle(input);
    const char* requests[] = {kRequestA, kRequestB, kRequestC};
    const AccountRecord record = round(revision++, requests[n++], {{"bundle", id, 1}});
    EXPECT_EQ(record.rounds.back().at("items").at(0).at("unit_price"), std::string(c.unit_price));
  }
}

TEST_F(EntertainmentServiceTest, ABundleIsServedThroughTheLastDayOfItsWindowOnly) {
  const std::int64_t a = product("A", "3000", "20");
  const core::Date today = core::local_today();
  // Offsets count whole days from the local date captured here; the later clock change does not
  // move them.
  const auto day = [&](int offset) { return core::Date(std::chrono::sys_days(today) + std::chrono::days(offset)); };
  BundleInput input;
  input.name = "Happy hour";
  input.components = {{a, 1}};
  input.starts_on = day(-3);
  input.ends_on = today;
  const std::int64_t id = bundle(input);
  // ends_on equal to today still serves, because the window includes its last day.
  EXPECT_EQ(round(1, kRequestA, {{"bundle", id, 1}}).rounds.size(), 1u);
  // Advancing the clock a day makes the local date the day after ends_on.
  clock_.set(kTestNow + 24 * 3600);
  // A refused round leaves the account unchanged, so revision 2 stays the right one for the next
  // attempts.
  EXPECT_EQ(refusal([&] { round(2, kRequestB, {{"bundle", id, 1}}); }),
            "Happy hour: no disponible o fuera de vigencia.");
  // The clock is one day ahead, so a window opening two days after the captured date has not begun
  // yet.
  input.starts_on = day(2);
  input.ends_on = std::nullopt;
  fun([&](EntertainmentService& e) { return e.save_bundle(id, input); });
  EXPECT_EQ(refusal([&] { round(2, kRequestB, {{"bundle", id, 1}}); }),
            "Happy hour: no disponible o fuera de vigencia.") << "before its first day";
  input.starts_on = std::nullopt;
  // With no window at all, the unavailable flag alone refuses the bundle, with the same message as
  // a date outside the window.
  input.available = false;
  fun([&](EntertainmentService& e) { return e.save_bundle(id, input); });
  EXPECT_EQ(refusal([&] { round(2, kRequestB, {{"bundle", id, 1}}); }),
            "Happy hour: no disponible o fuera de vigencia.");
  // bundles() lists every saved bundle, the unavailable one included; only rounds refuse it.
  EXPECT_EQ(fun([](EntertainmentService& e) { return e.bundles(); }).size(), 1u) << "still in the catalogue";
}

TEST_F(EntertainmentServiceTest, TheShortfallCountsTheLinesAlreadyPromisedOnTheAccount) {
  const std::int64_t a = product("A", "3000", "5");
  // Adding 2 of A to the account raises the revision to 2 and leaves those units promised, so a
  // round may take only 5 − 2 = 3.
  auto add = account_change("add", 1);
  add.product_id = a;
  add.quantity = 2;
  change(account_, add);
  const std::int64_t b = product("B", "2500", "0");
  const std::string refused = refusal([&] { round(2, kRequestA, {{"product", a, 4}, {"product", b, 1}}); });
  // The message lists every short product, not only the first; A's available amount is shown with
  // three decimals, B's as 0.
  EXPECT_EQ(refused, "Faltan componentes: Producto A: requiere 4, disponible 3.000; Producto B: requiere 1, disponible 0");
  EXPECT_EQ(count("SELECT count(*) FROM entertainment_rounds"), 0);
  EXPECT_EQ(stock(a), d("5"));
  // A refused round writes nothing: no round row, stock still 5 and revision still 2, so the same
  // revision and request id work just below.
  EXPECT_EQ(read(account_).account.revision, 2);
  EXPECT_EQ(round(2, kRequestA, {{"product", a, 3}}).rounds.size(), 1u) << "what is left may be served";
}

TEST_F(EntertainmentServiceTest, ProductsMustBeSoldByUnitsWithAPrice) {
  const std::int64_t a = product("A", "3000", "5");
  std::int64_t bulk = 0, unpriced = 0;
  {
    auto s = db_.session();
    bulk = testing::insert_venue_product(*s, store_, "GRANEL", "100", "5");
    // Marked as sold by weight, so it cannot be a component counted in units.
    s->execute("UPDATE products SET unit = 'KG', is_bulk = TRUE WHERE id = ?", {bulk});
    // A product with stock but no price row, used as the bundle's image product.
    unpriced = testing::insert_product(*s, "SINPRECIO");
    testing::insert_stock(*s, unpriced, store_, "5");
    s->commit();
  }
  BundleInput input;
  input.name = "Mixta";
  input.components = {{a, 1}, {bulk, 1}};
  EXPECT_EQ(refusal([&] { bundle(input); }),
            "Producto #" + std::to_string(bulk) + " no disponible por unidades en esta tienda.");
  input.components = {{a, 1}};
  input.image_product_id = unpriced;
  EXPECT_EQ(refusal([&] { bundle(input); }), "Producto SINPRECIO: no tiene precio vigente.");
  // An unknown product id gets the same message as a product not sold by units.
  EXPECT_EQ(refusal([&] { round(1, kRequestA, {{"product", 999999, 1}}); }),
            "Producto #999999 no disponible por unidades en esta tienda.");
  EXPECT_EQ(refusal([&] { round(1, kRequestA, {{"bundle", 999999, 1}}); }), kBundleNotFound);
  // Neither refused bundle was saved.
  EXPECT_EQ(count("SELECT count(*) FROM entertainment_bundles"), 0);
}

TEST_F(EntertainmentServiceTest, ARetriedRequestGivesTheSameRoundAndOtherItemsUnderItAreRefused) {
  const std::int64_t a = product("A", "3000", "20");
  const AccountRecord first = round(1, kRequestA, {{"product", a, 2}});
  // A retry with the same request id and items returns the stored round without taking stock again
  // or raising the revision.
  const AccountRecord again = round(1, kRequestA, {{"product", a, 2}});
  EXPECT_EQ(again.rounds, first.rounds);
  EXPECT_EQ(again.account.revision, 2);
  EXPECT_EQ(round(7, kRequestA, {{"product", a, 2}}).account.revision, 2) << "a retry needs no fresh revision";
  // The same request id with other items is refused rather than served as a retry.
  EXPECT_EQ(refusal([&] { round(2, kRequestA, {{"product", a, 3}}); }), kRoundRequestReused);
  EXPECT_EQ(count("SELECT count(*) FROM entertainment_rounds"), 1);
  EXPECT_EQ(stock(a), d("18"));
  // A new request id makes a new round, so the stale revision 1 is checked and refused.
  EXPECT_EQ(refusal([&] { round(1, kRequestB, {{"product", a, 1}}); }), kVenueRevisionChanged);
}

TEST(RoundRequestHash, IsTheCompactJsonOfTheRequestInItsKeyOrder) {
  RoundInput input{1, kRequestA, std::nullopt, {{"bundle", 7, 3}, {"product", 12, 2}}};
  // sha256 of {"request_id":"6f1c…8f10","source_id":null,"items":[{"kind":"bundle","source_id":7,"quantity":3},…]}
  EXPECT_EQ(round_request_hash(input), "8217169d97c74deb0daffea2fc851bd9140fd07e5244712d18f7a2547cd93a47");
  // Setting the source round changes the hash, because source_id is part of the hashed JSON.
  input.source_id = 4;
  EXPECT_EQ(round_request_hash(input), "6478fadc282822c6ed80a0b8e72f804d14c9881179dd1114b6fe0deb01b32319");
  input.revision = 9;
  EXPECT_EQ(round_request_hash(input), "6478fadc282822c6ed80a0b8e72f804d14c9881179dd1114b6fe0deb01b32319")
      << "the revision is not part of the request";
}

TEST_F(EntertainmentServiceTest, RoundsAreNumberedPastACancelledOneWhichGivesItsStockBackOnce) {
  const std::int64_t a = product("A", "3000", "20");
  const std::int64_t b = product("B", "2500", "10");
  const std::int64_t combo_id = bundle(combo(a, b));
  // Round 1 takes 1 A (20 → 19); round 2 takes 2 combos, that is 4 A (19 → 15) and 2 B (10 → 8).
  round(1, kRequestA, {{"product", a, 1}});
  const AccountRecord second = round(2, kRequestB, {{"bundle", combo_id, 2}});
  EXPECT_EQ(stock(a), d("15"));
  const std::int64_t second_id = second.rounds.at(1).at("id");
  // The cancel gives back exactly what round 2 took (A 15 → 19, B 8 → 10), leaving round 1's A
  // taken.
  const AccountRecord cancelled = cancel(3, second_id);
  EXPECT_EQ(stock(a), d("19"));
  EXPECT_EQ(stock(b), d("10"));
  EXPECT_EQ(cancelled.account.revision, 4);
  // Only round 1's single A at 3000 is charged.
  EXPECT_EQ(cancelled.quote.products_total, d("3000")) << "a cancelled round is not charged";
  // Passing second_id as source repeats the cancelled round; the new round still gets the next
  // number, 3, and records its source.
  const AccountRecord third = round(4, kRequestC, {{"product", b, 1}}, second_id);
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const auto& r : third.rounds) seen.emplace_back(r.at("number"), r.at("status"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::string>>{
                      {1, "confirmed"}, {2, "cancelled"}, {3, "confirmed"}}));
  EXPECT_EQ(third.rounds.at(2).at("source_id"), second_id);

  EXPECT_EQ(refusal([&] { cancel(5, second_id); }), kRoundAlreadyCancelled);
  EXPECT_EQ(stock(a), d("19")) << "given back once";
  EXPECT_EQ(refusal([&] { cancel(5, 999999); }), kRoundNotFound);
  EXPECT_EQ(refusal([&] { round(5, "11111111-2222-4333-8444-555555555555", {{"product", a, 1}}, 999999); }),
            kRoundSourceNotOfAccount);
  // One audit row each: the round cancel, the cancel of its one bundle line, and the repeat.
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action IN ('ROUND_CANCELLED', 'BUNDLE_CANCELLED', "
                  "'ROUND_REPEATED')"),
            3);
  // Closes the account directly in the database, bypassing the service, to show that cancel checks
  // the account's status.
  db_.execute("UPDATE table_accounts SET status = 'closed', active_table_id = NULL WHERE id = ?", {account_});
  const std::int64_t third_id = third.rounds.at(2).at("id");
  EXPECT_EQ(refusal([&] { cancel(5, third_id); }), kVenueAccountClosed);
}

TEST_F(EntertainmentServiceTest, ARoundShowsTheStockGivenBackForItsItems) {
  const std::int64_t a = product("A", "3000", "20");
  const std::int64_t b = product("B", "2500", "10");
  const AccountRecord record = round(1, kRequestA, {{"product", a, 1}, {"product", b, 1}});
  const std::int64_t round_id = record.rounds.at(0).at("id");
  // Reverses the round's stock movement for one product through InventoryService, as a return
  // outside the round would, and commits it so read sees it.
  const auto reverse = [&](std::int64_t product) {
    auto s = db_.session();
    const auto movements = s->query("SELECT id FROM inventory_movements WHERE product_id = ? AND reason = ?",
                                    {product, "Ronda " + std::to_string(round_id)});
    InventoryService(*s).reverse_movements({movements.at(0).get_int("id")}, store_, "Devolucion");
    s->commit();
  };
  reverse(a);
  // One of two items given back makes the round partially refunded; both make it refunded.
  EXPECT_EQ(read(account_).rounds.at(0).at("status"), "partially_refunded");
  reverse(b);
  const AccountRecord after = read(account_);
  EXPECT_EQ(after.rounds.at(0).at("status"), "refunded");
  // 3000 + 2500 = 5500 is still charged, because a reversal on the inventory side does not cancel
  // the round.
  EXPECT_EQ(after.quote.products_total, d("5500")) << "a round given back after the fact still counts in full";
}

}  // namespace
}  // namespace tikro::services
