// The venue through VenueService: the gate, the clock, the quote, the
// revision guard and the operations on tables and accounts. The clock is set
// by the test, never waited for.
#include "backend/services/venue_service.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "backend/core/error.hpp"
#include "backend/services/sales_service.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/sale_rows.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"
#include "tests/support/venue_rows.hpp"
#include "tests/support/venue_store.hpp"

namespace tikro::services {
namespace {

using testing::d;
using testing::kTestNow;
using testing::refusal;

using VenueServiceTest = testing::VenueStore;
using testing::account_change;

// The gate is checked on every call, even reads: a user with no store, a store id that is not the
// user's, a store whose business mode is not billiards, and an inactive store are each refused. An
// empty string from refusal means the call went through.
TEST_F(VenueServiceTest, TheGateNeedsAStoreAnActiveStoreAndTheBilliardsMode) {
  const auto overview = [&](std::optional<std::int64_t> store) {
    return refusal([&] { act([](VenueService& v) { return v.overview(); }, store); });
  };
  EXPECT_EQ(overview(std::nullopt), "");
  {
    auto s = db_.session();
    // The actor is built here with no store, bypassing act, so the refusal can only come from the
    // actor itself.
    VenueService venue(*s, VenueActor{user_, std::nullopt});
    EXPECT_EQ(refusal([&] { venue.overview(); }), kVenueUserWithoutStore);
  }
  // An id 1000 past the fixture's store names a store this user has no claim on.
  EXPECT_EQ(overview(store_ + 1000), kVenueStoreNotAuthorized);
  db_.set_setting(business_mode_key(store_), "retail");
  EXPECT_EQ(overview(std::nullopt), kVenueRequiresBilliards);
  // Creating a table is gated like the reads, so a retail store cannot add tables either.
  EXPECT_EQ(refusal([&] { new_table("Mesa 1"); }), kVenueRequiresBilliards);
  db_.set_setting(business_mode_key(store_), "billiards");
  // With the mode back to billiards, the only thing left to refuse is the inactive store.
  db_.execute("UPDATE stores SET is_active = FALSE WHERE id = ?", {store_});
  EXPECT_EQ(overview(std::nullopt), kVenueStoreNotAuthorized);
  // The refused creation above left no row behind.
  EXPECT_EQ(count("SELECT count(*) FROM venue_tables"), 0);
}

TEST_F(VenueServiceTest, TheFeeOfATimedTableFollowsTheClockAndTheCurrency) {
  struct Case {
    const char* currency;
    std::int64_t seconds;
    std::int64_t minutes;
    const char* fee;
  };
  // The expected fees match a rate of 10000 per hour. One second bills one started minute: 10000 /
  // 60 = 166.67, which becomes 167 with whole-peso rounding for COP and stays 166.67 with cents
  // for USD. 61 seconds bills two minutes: 333.33.
  const Case cases[] = {{"COP", 0, 0, "0"},      {"COP", 1, 1, "167"},     {"COP", 61, 2, "333"},
                        {"USD", 0, 0, "0.00"},   {"USD", 1, 1, "166.67"},  {"USD", 61, 2, "333.33"}};
  // Each case gets a new table name, because a name already in use is refused.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.currency) + " after " + std::to_string(c.seconds) + " s");
    db_.set_setting("store_currency", c.currency);
    // The clock is reset before each open, so every account starts at kTestNow and ends c.seconds
    // later.
    clock_.set(kTestNow);
    const AccountRecord opened = open(new_table("Mesa " + std::to_string(++n)));
    EXPECT_TRUE(opened.account.running_since.has_value()) << "a timed table starts its clock at once";
    clock_.set(kTestNow + c.seconds);
    const AccountQuote quote = read(opened.account.id).quote;
    EXPECT_EQ(quote.elapsed_seconds, c.seconds);
    EXPECT_EQ(quote.billed_minutes, c.minutes);
    EXPECT_EQ(quote.service_total, d(c.fee));
    EXPECT_EQ(quote.total, d(c.fee));
    // Equal decimals may differ in scale, so the string form pins "0.00" for USD rather than "0".
    EXPECT_EQ(quote.total.to_string(), d(c.fee).to_string()) << "amounts carry the quantum's decimals";
  }
}

// On a game table the games value replaces the count rather than adding to it. Pause is refused
// there, and games is refused on a timed table.
TEST_F(VenueServiceTest, GamesAreAnAbsoluteCountOnAGameTable) {
  const AccountRecord opened = open(new_table("Tejo 1", kBillingGame, "5000"));
  EXPECT_FALSE(opened.account.running_since.has_value());
  AccountChange games = account_change("games", 1);
  games.games = 3;
  // 3 games at 5000 each is 15000.
  EXPECT_EQ(change(opened.account.id, games).quote.service_total, d("15000"));
  // The first change raised the revision from 1 to 2, so the next change must carry 2.
  games.revision = 2;
  games.games = 2;
  const AccountRecord now = change(opened.account.id, games);
  EXPECT_EQ(now.account.games, 2);
  // Setting 2 after 3 bills 2 x 5000 = 10000, not 25000.
  EXPECT_EQ(now.quote.service_total, d("10000"));
  EXPECT_EQ(now.quote.billed_minutes, 0);
  EXPECT_EQ(refused(opened.account.id, account_change("pause", 3)), kVenueBilledByGames);
  const AccountRecord timed = open(new_table("Mesa 1"));
  // The timed table's new account starts at revision 1, so the same change is reused with its
  // revision reset.
  games.revision = 1;
  EXPECT_EQ(refused(timed.account.id, games), kVenueBilledByTime);
}

TEST_F(VenueServiceTest, TheRevisionGuardChecksTheCardOrderThenTheStatusThenTheRevision) {
  const AccountRecord opened = open(new_table("Mesa 1", kBillingConsumption, "0"));
  const std::int64_t account = opened.account.id;
  std::string order;
  {
    auto s = db_.session();
    const auto now = core::utc_now();
    const auto cash_register = s->insert_returning_id(
        "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
        "VALUES (?, ?, 'Caja 1', 0, 'open', ?, ?)",
        {store_, user_, now, now});
    // The card order is inserted as open and then tied to the account through venue_account_id.
    order = testing::insert_card_payment_order(*s, store_, user_, cash_register, "production", "open");
    s->execute("UPDATE bold_orders SET venue_account_id = ? WHERE id = ?", {account, order});
    s->commit();
  }
  // An open card order refuses everyone, even with a stale revision...
  EXPECT_EQ(refused(account, account_change("games", 7)), kVenueBoldOrderOpen);
  // Revision 1 is the account's current revision, yet cancel is still refused while the order is
  // open.
  EXPECT_EQ(refused(account, account_change("cancel", 1)), kVenueBoldOrderOpen);
  // ...but the work done on that order's behalf.
  const auto on_behalf = [&](std::int64_t revision) {
    return refusal([&] {
      act([&](VenueService& v) {
        // Naming the order as the one being worked for lifts its block. Only the revision is
        // compared then: 1 is current, 2 is not.
        v.set_bold_order_id(order);
        v.authorize(true);
        v.check_revision(v.account(account), revision);
      });
    });
  };
  EXPECT_EQ(on_behalf(1), "");
  EXPECT_EQ(on_behalf(2), kVenueRevisionChanged);
  // Once the order is cancelled nothing blocks the account. Revision 2 is then stale, because the
  // account is still at 1.
  db_.execute("UPDATE bold_orders SET status = 'cancelled' WHERE id = ?", {order});
  EXPECT_EQ(refused(account, account_change("pause", 2)), kVenueRevisionChanged);
  // Cancelling at revision 1 succeeds and raises the account to revision 2.
  EXPECT_EQ(change(account, account_change("cancel", 1)).account.status, kAccountCancelled);
  // A cancelled account is closed before its revision is looked at.
  EXPECT_EQ(refused(account, account_change("cancel", 1)), kVenueAccountClosed);
  EXPECT_EQ(refused(account, account_change("cancel", 2)), kVenueAccountClosed);
  // Refused calls never raise the revision, so it stays at 2 after the cancel.
  EXPECT_EQ(read(account).account.revision, 2);
}

TEST_F(VenueServiceTest, PausingAPausedAccountStillRaisesTheRevision) {
  const AccountRecord opened = open(new_table("Mesa 1"));
  clock_.set(kTestNow + 90);
  // Pausing at 90 s folds the running time into elapsed_seconds and clears running_since.
  AccountRecord paused = change(opened.account.id, account_change("pause", 1));
  EXPECT_FALSE(paused.account.running_since.has_value());
  EXPECT_EQ(paused.account.elapsed_seconds, 90);
  EXPECT_EQ(paused.account.revision, 2);
  clock_.set(kTestNow + 500);
  // The second pause, at 500 s, adds no time because the clock was stopped at 90. It still raises
  // the revision from 2 to 3.
  paused = change(opened.account.id, account_change("pause", 2));
  EXPECT_EQ(paused.account.revision, 3);
  EXPECT_EQ(paused.quote.elapsed_seconds, 90) << "a paused clock does not run";
  // Resuming at 500 s with revision 3 takes the account to revision 4.
  const AccountRecord resumed = change(opened.account.id, account_change("resume", 3));
  clock_.set(kTestNow + 530);
  // The clock ran 30 s since the resume at 500 s: 90 + 30 = 120.
  EXPECT_EQ(read(opened.account.id).quote.elapsed_seconds, 120);
  EXPECT_EQ(change(opened.account.id, account_change("resume", 4)).account.running_since, resumed.account.running_since)
      << "resuming a running clock changes nothing but the revision";
}

TEST_F(VenueServiceTest, OpeningAnOpenTableReturnsItsAccountUnchanged) {
  const std::int64_t table = new_table("Mesa 1");
  // The label passed to open is kept only when the account is created.
  const AccountRecord first = open(table, "Los de siempre");
  change(first.account.id, account_change("pause", 1));
  const AccountRecord again = open(table, "Otro grupo");
  EXPECT_EQ(again.account.id, first.account.id);
  EXPECT_EQ(again.account.label, "Los de siempre");
  // The second open neither changes the label nor raises the revision, which stays at the 2 left
  // by the pause.
  EXPECT_EQ(again.account.revision, 2);
  EXPECT_EQ(count("SELECT count(*) FROM table_accounts"), 1);
  // The last argument false makes a table that open refuses as in maintenance.
  const std::int64_t closed_table = new_table("Mesa 2", kBillingTime, "10000", false);
  EXPECT_EQ(refusal([&] { open(closed_table); }), kVenueTableInMaintenance);
}

TEST_F(VenueServiceTest, TransfersLeavePricedSegmentsEachStartingWhereTheLastEnded) {
  const std::int64_t first = new_table("Mesa 1", kBillingTime, "12000");
  const std::int64_t second = new_table("Mesa 2", kBillingTime, "6000");
  const std::int64_t third = new_table("Tejo 1", kBillingGame, "5000");
  const std::int64_t fourth = new_table("Mesa 4", kBillingTime, "3000");
  const AccountRecord opened = open(first);
  const std::int64_t account = opened.account.id;

  // A transfer without a destination is refused the same way as one to its own table.
  EXPECT_EQ(refused(account, account_change("transfer", 1)), kVenueChooseAnotherTable);
  AccountChange move = account_change("transfer", 1);
  move.destination_id = first;
  EXPECT_EQ(refused(account, move), kVenueChooseAnotherTable);
  move.destination_id = 999999;
  EXPECT_EQ(refused(account, move), kVenueTableNotFound);

  // The transfer happens at revision 1 and raises the account to 2. The pause then takes it to 3,
  // and the move to the lane to 4.
  clock_.set(kTestNow + 600);  // 10 minutes at 12000 per hour: 2000
  move.destination_id = second;
  change(account, move);
  clock_.set(kTestNow + 690);
  change(account, account_change("pause", 2));
  // Segment two ends at the transfer, at 900 s, but only counts the 90 s run before the pause at
  // 690 s. 90 s is two started minutes, and 2 x 6000 / 60 = 200.
  clock_.set(kTestNow + 900);  // paused after 90 s: 2 minutes at 6000 per hour: 200
  move.destination_id = third;
  move.revision = 3;
  AccountRecord moved = change(account, move);
  ASSERT_EQ(moved.segments.size(), 2u);
  const AccountSegment& one = moved.segments[0];
  const AccountSegment& two = moved.segments[1];
  EXPECT_EQ(one.table_name, "Mesa 1");
  EXPECT_EQ(one.elapsed_seconds, 600);
  EXPECT_EQ(one.amount, d("2000"));
  EXPECT_EQ(one.started_at, opened.account.created_at);
  EXPECT_EQ(one.ended_at, core::UtcTime(std::chrono::seconds(kTestNow + 600)));
  EXPECT_EQ(two.table_name, "Mesa 2");
  EXPECT_EQ(two.rate, d("6000"));
  EXPECT_EQ(two.elapsed_seconds, 90);
  EXPECT_EQ(two.amount, d("200"));
  EXPECT_EQ(two.started_at, one.ended_at);
  EXPECT_EQ(two.ended_at, core::UtcTime(std::chrono::seconds(kTestNow + 900)));
  EXPECT_EQ(moved.account.table_name, "Tejo 1");
  EXPECT_EQ(moved.account.billing, kBillingGame);
  EXPECT_FALSE(moved.account.running_since.has_value());
  // The two priced segments add up to 2000 + 200. The game lane adds nothing, because no games
  // were played.
  EXPECT_EQ(moved.quote.service_total, d("2200"));
  // The lane now holds the account through active_table_id.
  EXPECT_EQ(count("SELECT count(*) FROM table_accounts WHERE active_table_id = ?", {third}), 1);

  // A move to a timed table starts its clock, paused or not.
  move.destination_id = fourth;
  move.revision = 4;
  moved = change(account, move);
  // The clock restarts at the transfer time, 900 s, even though the account was paused before the
  // move.
  EXPECT_EQ(moved.account.running_since, core::UtcTime(std::chrono::seconds(kTestNow + 900)));
  EXPECT_EQ(moved.segments.back().amount, d("0")) << "no games played on the lane";

  // A table in maintenance or holding an account is no destination.
  const std::int64_t busy = new_table("Mesa 5");
  open(busy);
  const std::int64_t resting = new_table("Mesa 6", kBillingTime, "1000", false);
  for (std::int64_t destination : {busy, resting}) {
    move.destination_id = destination;
    // Revision 5 is current, so these refusals come from the destination alone.
    move.revision = 5;
    EXPECT_EQ(refused(account, move), kVenueDestinationUnavailable);
  }
  // Three segments were recorded: Mesa 1, Mesa 2 and the lane. The refused transfers added none.
  EXPECT_EQ(count("SELECT count(*) FROM table_account_segments"), 3);
}

TEST_F(VenueServiceTest, AddingChecksTheStockAgainstWhatTheAccountAlreadyHolds) {
  // The expected refusals fit a stock of 4: 2 held plus 3 more is refused, 2 plus 2 is accepted,
  // and then even 1 more is refused.
  const std::int64_t beer = product("CERVEZA", "4500", "4");
  const AccountRecord opened = open(new_table("Mesa 1", kBillingConsumption, "0"));
  const std::int64_t account = opened.account.id;
  AccountChange add = account_change("add", 1);
  add.product_id = beer;
  add.quantity = 2;
  change(account, add);
  add.revision = 2;
  add.quantity = 3;
  EXPECT_EQ(refused(account, add), kVenueStockShort);
  add.quantity = 2;
  const AccountRecord twice = change(account, add);
  ASSERT_EQ(twice.lines.size(), 2u) << "the same product added twice is two lines";
  // Each line is 2 x 4500 = 9000, so the two lines make 18000.
  EXPECT_EQ(twice.lines[0].total, d("9000"));
  EXPECT_EQ(twice.quote.products_total, d("18000"));
  EXPECT_EQ(twice.account.revision, 3);
  add.revision = 3;
  add.quantity = 1;
  EXPECT_EQ(refused(account, add), kVenueStockShort);

  // Removing a line gives its units back to what may still be added.
  AccountChange remove = account_change("remove", 3);
  remove.line_id = twice.lines[0].line.id;
  EXPECT_EQ(change(account, remove).lines.size(), 1u);
  // The removal raised the revision to 4, so repeating it at 3 is stale.
  EXPECT_EQ(refused(account, remove), kVenueRevisionChanged);
  remove.revision = 4;
  // At the current revision, the line that was already removed is not found.
  EXPECT_EQ(refused(account, remove), kVenueLineNotFound);
  add.revision = 4;
  add.quantity = 2;
  // With one line of 2 left, adding 2 more reaches the stock of 4 again.
  EXPECT_EQ(change(account, add).lines.size(), 2u);
}

TEST_F(VenueServiceTest, OnlyActiveUnitProductsWithAPriceAndStockHereCanBeAdded) {
  std::int64_t kilo = 0, unpriced = 0, elsewhere = 0, inactive = 0;
  {
    auto s = db_.session();
    kilo = testing::insert_product(*s, "QUESO", "KG");
    testing::insert_price(*s, kilo, store_, std::nullopt, "9000");
    testing::insert_stock(*s, kilo, store_, "5");
    unpriced = testing::insert_product(*s, "SIN-PRECIO");
    testing::insert_stock(*s, unpriced, store_, "5");
    elsewhere = testing::insert_product(*s, "OTRA-SEDE");
    testing::insert_price(*s, elsewhere, std::nullopt, std::nullopt, "1000");
    inactive = testing::insert_venue_product(*s, store_, "RETIRADO", "1000", "5");
    s->execute("UPDATE products SET is_active = FALSE WHERE id = ?", {inactive});
    s->commit();
  }
  const std::int64_t account = open(new_table("Mesa 1")).account.id;
  struct Case {
    std::optional<std::int64_t> product;
    std::string_view refusal;
  };
  // Each refusal case fails for one reason: no product, an unknown id, a product priced but with
  // no stock row at this store, an inactive product, a product sold by kilogram rather than by
  // unit, and a product with stock but no price.
  const Case cases[] = {{std::nullopt, kVenueProductUnavailable}, {999999, kVenueProductUnavailable},
                        {elsewhere, kVenueProductUnavailable},    {inactive, kVenueProductUnavailable},
                        {kilo, kVenueUnitsOnly},                  {unpriced, kVenueProductWithoutPrice}};
  for (const Case& c : cases) {
    AccountChange add = account_change("add", 1);
    add.product_id = c.product;
    EXPECT_EQ(refused(account, add), c.refusal);
  }
  // None of the refusals raised the revision.
  EXPECT_EQ(read(account).account.revision, 1);
}

TEST_F(VenueServiceTest, TheSellingPricePrefersTheStoreThenTheZoneThenTheGlobalPrice) {
  std::int64_t zone = 0, item = 0;
  {
    auto s = db_.session();
    const auto now = core::utc_now();
    zone = s->insert_returning_id(
        "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Centro', 'CEN', ?, ?)", {now, now});
    const auto other_zone = s->insert_returning_id(
        "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Norte', 'NOR', ?, ?)", {now, now});
    s->execute("UPDATE stores SET zone_id = ? WHERE id = ?", {zone, store_});
    const auto other_store = testing::insert_store(*s, "OTRA");
    item = testing::insert_product(*s, "GASEOSA");
    // The global price sets the baseline. The prices for the other zone and the other store never
    // apply here. The USD price only counts when the store's currency is USD.
    testing::insert_price(*s, item, std::nullopt, std::nullopt, "1000");
    testing::insert_price(*s, item, std::nullopt, other_zone, "1500");
    testing::insert_price(*s, item, other_store, std::nullopt, "1700");
    testing::insert_price(*s, item, std::nullopt, std::nullopt, "9", "USD");
    s->commit();
  }
  const auto price = [&] {
    return act([&](VenueService& v) {
      v.authorize(false);
      return v.price(item);
    });
  };
  // Only the global price of 1000 matches this store so far.
  EXPECT_EQ(price(), d("1000"));
  {
    auto s = db_.session();
    testing::insert_price(*s, item, std::nullopt, zone, "1200");
    s->commit();
  }
  // A price for the store's own zone beats the global price.
  EXPECT_EQ(price(), d("1200"));
  {
    auto s = db_.session();
    testing::insert_price(*s, item, store_, std::nullopt, "1300");
    s->commit();
  }
  // A price for the store itself beats the zone price.
  EXPECT_EQ(price(), d("1300"));
  db_.execute("UPDATE product_prices SET is_active = FALSE WHERE store_id = ?", {store_});
  // Inactive store prices are skipped, so the zone price applies again.
  EXPECT_EQ(price(), d("1200"));
  db_.set_setting("store_currency", "USD");
  // With the currency set to USD, only the price in USD applies.
  EXPECT_EQ(price(), d("9"));
  db_.set_setting("store_currency", "EUR");
  // When no price exists in the store's currency, the result is no price rather than a fallback.
  EXPECT_EQ(price(), std::nullopt);
}

TEST_F(VenueServiceTest, TheQuoteTakesTheDiscountExactlyAsTheSalesEngine) {
  db_.set_setting(sale_discount_rule_key(store_),
                  R"({"minimum_total": 20000, "discount_type": "percentage", "discount_value": 7.5})");
  const std::int64_t snack = product("PAPAS", "3333.33", "50");
  const AccountRecord opened = open(new_table("Mesa 1", kBillingTime, "7000"));
  AccountChange add = account_change("add", 1);
  add.product_id = snack;
  add.quantity = 5;
  change(opened.account.id, add);
  // 10801 s is 181 started minutes, and 181 x 7000 / 60 = 21116.67, rounded to 21117.
  clock_.set(kTestNow + 3 * 3600 + 1);  // 181 minutes at 7000 per hour: 21116.67 -> 21117
  const AccountQuote quote = read(opened.account.id).quote;
  EXPECT_EQ(quote.service_total, d("21117"));
  // The unit price is rounded to whole pesos before it is multiplied: 3333.33 becomes 3333, and 5
  // x 3333 = 16665.
  EXPECT_EQ(quote.products_total, d("16665"));  // 5 x 3333
  const core::Decimal subtotal = quote.service_total + quote.products_total;
  core::Decimal engine;
  {
    auto s = db_.session();
    engine = SalesService(*s).automatic_sale_discount(store_, subtotal).first;
  }
  // The subtotal 21117 + 16665 = 37782 passes the 20000 minimum. 7.5% of 37782 is 2833.65.
  EXPECT_EQ(engine, d("2833.65"));
  EXPECT_EQ(quote.discount_total, d("2834"));
  // The quote rounds the engine's discount to 2834, and 37782 - 2834 = 34948.
  EXPECT_EQ(quote.total, d("34948"));
}

TEST_F(VenueServiceTest, APaidAccountIsQuotedFromItsSale) {
  const std::int64_t snack = product("PAPAS", "3000", "50");
  const AccountRecord opened = open(new_table("Mesa 1"));
  AccountChange add = account_change("add", 1);
  add.product_id = snack;
  add.quantity = 2;
  change(opened.account.id, add);
  clock_.set(kTestNow + 125);
  change(opened.account.id, account_change("pause", 2));
  {
    auto s = db_.session();
    const auto usage = testing::insert_named_product(*s, "Uso de Mesa 1 (3 min)");
    const auto sale = testing::insert_sale(*s, {.store_id = store_,
                                                .user_id = user_,
                                                .cash_register_id = std::nullopt,
                                                .total = "15000",
                                                .discount_total = "1000",
                                                .lines = {{snack, "2", "6000"}, {usage, "1", "10000"}}});
    // The account is closed by hand against the sale, which stands in for a payment.
    s->execute("UPDATE table_accounts SET status = 'closed', sale_id = ?, active_table_id = NULL WHERE id = ?",
               {sale.id, opened.account.id});
    s->commit();
  }
  const AccountRecord paid = read(opened.account.id);
  // After closing, the service total, product total, discount and total are the sale's figures
  // rather than a fresh quote. The service total equals the usage line of 10000.
  EXPECT_EQ(paid.quote.service_total, d("10000"));
  EXPECT_EQ(paid.quote.products_total, d("6000"));
  EXPECT_EQ(paid.quote.discount_total, d("1000"));
  EXPECT_EQ(paid.quote.total, d("15000"));
  // 125 s is three started minutes, read from the account's own stored time.
  EXPECT_EQ(paid.quote.billed_minutes, 3) << "time still read from the account";
  ASSERT_EQ(paid.lines.size(), 1u);
  // The paid line's total carries cents, like any closed line total.
  EXPECT_EQ(paid.lines[0].total, d("6000.00"));
  // The history lists the closed account, quoted from its sale.
  const auto history = act([](VenueService& v) { return v.history(); });
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].account.id, opened.account.id);
  EXPECT_EQ(history[0].quote.total, d("15000"));
  EXPECT_EQ(refused(opened.account.id, account_change("pause", 3)), kVenueAccountClosed);
}

TEST_F(VenueServiceTest, OnlyAnAccountWithoutChargesCanBeCancelled) {
  const std::int64_t snack = product("PAPAS", "3000", "50");
  // A timed account that ran a billable second.
  const AccountRecord timed = open(new_table("Mesa 1"));
  clock_.set(kTestNow + 1);
  // One second on a timed table already bills a minute, so cancel is refused.
  EXPECT_EQ(refused(timed.account.id, account_change("cancel", 1)), kVenueCancelRefused);
  // An account with a line, even on a consumption table.
  const AccountRecord bar = open(new_table("Barra", kBillingConsumption, "0"));
  AccountChange add = account_change("add", 1);
  add.product_id = snack;
  change(bar.account.id, add);
  EXPECT_EQ(refused(bar.account.id, account_change("cancel", 2)), kVenueCancelRefused);
  // A consumption account without lines, whenever.
  const AccountRecord empty = open(new_table("Barra 2", kBillingConsumption, "0"));
  clock_.set(kTestNow + 86400);
  // A consumption account with no lines can be cancelled however long it has been open.
  const AccountRecord cancelled = change(empty.account.id, account_change("cancel", 1));
  EXPECT_EQ(cancelled.account.status, kAccountCancelled);
  EXPECT_EQ(cancelled.account.active_table_id, std::nullopt);
  // closed_at is the service clock's time at the cancel, not the time the account was opened.
  EXPECT_EQ(cancelled.account.closed_at, core::UtcTime(std::chrono::seconds(kTestNow + 86400)));
  EXPECT_EQ(cancelled.account.revision, 2);
  // The table is free again.
  EXPECT_NE(open(empty.account.table_id).account.id, empty.account.id);
}

TEST_F(VenueServiceTest, BatchesNumberAfterTheHighestMesaAndStopAtTwoHundredTables) {
  // Mesa 10 is the highest number here, and Barra is ignored, so the batch starts at 11.
  for (const char* name : {"Mesa 1", "Mesa 2", "Mesa 10", "Barra"}) new_table(name);
  const auto batch = [&](std::int64_t count) {
    return act([&](VenueService& v) { return v.create_tables(TableBatchInput{"pool", "time", d("8000"), count}); });
  };
  const auto ids = batch(2);
  ASSERT_EQ(ids.size(), 2u);
  const auto name_of = [&](std::int64_t id) {
    db::Session s(db_.engine(), db::Intent::kRead);
    return *s.scalar_text("SELECT name FROM venue_tables WHERE id = ?", {id});
  };
  EXPECT_EQ(name_of(ids[0]), "Mesa 11");
  EXPECT_EQ(name_of(ids[1]), "Mesa 12");
  // A deleted table's number no longer counts.
  act([&](VenueService& v) { return v.delete_table(ids[1]); });
  // The deleted table's name is replaced by a tombstone, so 12 is the highest free number again.
  EXPECT_EQ(name_of(batch(1).front()), "Mesa 12");

  // 6 tables now (one deleted does not count): 194 more reach 200.
  for (int i = 0; i < 3; ++i) batch(50);
  batch(44);
  EXPECT_EQ(count("SELECT count(*) FROM venue_tables WHERE is_active = TRUE"), 200);
  EXPECT_EQ(refusal([&] { batch(1); }), kVenueTableLimit);
  // 200 active tables plus the deleted one make 201 rows.
  EXPECT_EQ(count("SELECT count(*) FROM venue_tables"), 201) << "nothing of a refused batch is kept";
  EXPECT_EQ(refusal([&] { new_table("Mesa suelta"); }), "") << "single creation has no limit";
}

TEST_F(VenueServiceTest, DeletingATableLeavesATombstoneAndFreesItsName) {
  const std::int64_t table = new_table("Mesa 1");
  const AccountRecord opened = open(table);
  const auto remove = [&] { return act([&](VenueService& v) { return v.delete_table(table); }); };
  // A table that holds an open account can be neither deleted nor edited.
  EXPECT_EQ(refusal(remove), kVenueCloseAccountBeforeDeleting);
  EXPECT_EQ(refusal([&] {
              act([&](VenueService& v) { return v.save_table(table, TableInput{"Mesa 1b", "pool", "time", d("1")}); });
            }),
            kVenueCloseAccountBeforeEditing);
  change(opened.account.id, account_change("cancel", 1));
  // Once the account is cancelled, the table is free and the delete returns its id.
  EXPECT_EQ(remove(), table);
  // The delete is recorded in deleted_venue_tables with the acting user, and in an audit entry
  // that carries the old name.
  EXPECT_EQ(count("SELECT count(*) FROM deleted_venue_tables WHERE table_id = ? AND user_id = ?", {table, user_}), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action = 'TABLE_DELETED' AND entity_type = 'venue_table' "
                  "AND entity_id = ? AND CAST(metadata_json AS TEXT) LIKE '%Mesa 1%'",
                  {std::to_string(table)}),
            1);
  {
    db::Session s(db_.engine(), db::Intent::kRead);
    const std::string hidden = *s.scalar_text("SELECT name FROM venue_tables WHERE id = ?", {table});
    // The stored name becomes "__deleted_", the id and "_", followed by exactly 32 characters. The
    // old name is freed for reuse.
    EXPECT_EQ(hidden.rfind("__deleted_" + std::to_string(table) + "_", 0), 0u) << hidden;
    EXPECT_EQ(hidden.size(), std::string("__deleted_" + std::to_string(table) + "_").size() + 32);
  }
  // A deleted table cannot be found for either deletion or opening.
  EXPECT_EQ(refusal(remove), kVenueTableNotFound);
  EXPECT_EQ(refusal([&] { open(table); }), kVenueTableNotFound);
  const std::int64_t reused = new_table("Mesa 1");
  EXPECT_NE(reused, table);
  // The live table now holds the name, so a second one is refused.
  EXPECT_EQ(refusal([&] { new_table("Mesa 1"); }), kVenueTableNameTaken);
  const auto overview = act([](VenueService& v) { return v.overview(); });
  // The overview shows only the live table.
  ASSERT_EQ(overview.tables.size(), 1u);
  EXPECT_EQ(overview.tables[0].table.id, reused);
}

TEST_F(VenueServiceTest, TheSearchEscapesWildcardsAndDropsProductsWithoutAPrice) {
  {
    auto s = db_.session();
    for (const auto& [sku, price] : std::vector<std::pair<std::string, std::string>>{
             {"COLA-100%", "2000"}, {"COLA-1000", "2100"}, {"COLA_X", "2200"}, {"COLAXX", "2300"}}) {
      // Each of these products has a price and 3 units of stock at the store.
      testing::insert_venue_product(*s, store_, sku, price, "3");
    }
    // COLA-SIN has stock but no price, and COLA-LEJOS has a price but no stock row. Neither is
    // ever listed.
    const auto unpriced = testing::insert_product(*s, "COLA-SIN");
    testing::insert_stock(*s, unpriced, store_, "3");
    const auto no_stock_row = testing::insert_product(*s, "COLA-LEJOS");
    testing::insert_price(*s, no_stock_row, std::nullopt, std::nullopt, "1");
    s->commit();
  }
  const auto found = [&](const std::string& query) {
    std::vector<std::string> skus;
    for (const auto& p : act([&](VenueService& v) { return v.products(query); })) skus.push_back(p.sku);
    return skus;
  };
  // Ordered by name, bytewise.
  EXPECT_EQ(found("cola"), (std::vector<std::string>{"COLA-100%", "COLA-1000", "COLAXX", "COLA_X"}));
  // The '%' is matched literally, so COLA-1000 is left out.
  EXPECT_EQ(found("100%"), (std::vector<std::string>{"COLA-100%"}));
  // The '_' is matched literally, so COLAXX is left out.
  EXPECT_EQ(found("A_"), (std::vector<std::string>{"COLA_X"}));
  // An empty query lists every product that has a price and stock.
  EXPECT_EQ(found(""), (std::vector<std::string>{"COLA-100%", "COLA-1000", "COLAXX", "COLA_X"}));
  const auto first = act([&](VenueService& v) { return v.products("100%"); }).front();
  EXPECT_EQ(first.price, d("2000"));
  // Stock is reported with three decimals.
  EXPECT_EQ(first.stock, d("3.000"));
}

}  // namespace
}  // namespace tikro::services
