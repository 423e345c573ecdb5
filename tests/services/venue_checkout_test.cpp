// Checking a table out into one sale through VenueService::checkout: the
// sale's lines and names, the refusals that keep nothing, an uncommitted
// checkout undone by its caller, a division stored with the sale, and the
// closed account given back only to the checkout that closed it.
#include <gtest/gtest.h>

#include "backend/services/entertainment_service.hpp"
#include "backend/services/venue_service.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/venue_store.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::account_change;
using testing::d;
using testing::kTestNow;
using testing::refusal;

class VenueCheckoutTest : public testing::VenueStore {
 protected:
  // The register opened here is the one that cash() puts on every payment.
  void SetUp() override {
    VenueStore::SetUp();
    register_ = open_register();
  }

  // Only the revision, the register and the expected total are set. The sale in the first test is
  // stored with payment method cash.
  AccountPayment cash(std::int64_t revision, const char* total) {
    AccountPayment payment;
    payment.revision = revision;
    payment.cash_register_id = register_;
    payment.expected_total = d(total);
    return payment;
  }
  // Sets the order id, or clears it, right before each checkout. The last test uses this to
  // present a different order to the same account.
  AccountRecord checkout(std::int64_t account, const AccountPayment& payment,
                         std::optional<std::string> bold_order = std::nullopt) {
    return act([&](VenueService& v) {
      v.set_bold_order_id(bold_order);
      return v.checkout(account, payment);
    });
  }
  // Everything a checkout writes, as counts.
  std::vector<std::int64_t> written() {
    // Compared before and after to prove that a refusal or an undone checkout left nothing.
    // Inactive products count the products made for usage and round lines.
    return {count("SELECT count(*) FROM sales"), count("SELECT count(*) FROM sale_details"),
            count("SELECT count(*) FROM products WHERE is_active = FALSE"),
            count("SELECT count(*) FROM inventory_movements"), count("SELECT count(*) FROM account_split_payments"),
            count("SELECT count(*) FROM round_sale_items")};
  }

  std::int64_t register_ = 0;
};

// Time on one table, a move to a game table, a line and a round of a bundle.
TEST_F(VenueCheckoutTest, AnEveningBecomesOneSaleWithItsUsageNamedAndNoSecondOneOnARetry) {
  const std::int64_t timed = new_table("Mesa 1", kBillingTime, "10000");
  const std::int64_t lane = new_table("Bolirana", kBillingGame, "5000");
  const std::int64_t beer = product("CERVEZA", "3000", "20");
  const std::int64_t soda = product("GASEOSA", "2500", "20");
  const std::int64_t account = open(timed).account.id;
  // After 61 seconds, two minutes have started, which bills 2 × 10000 / 60 = 333.
  clock_.set(kTestNow + 61);
  auto move = account_change("transfer", 1);
  move.destination_id = lane;
  // The transfer moves the account onto the game table, which then bills per game.
  change(account, move);
  auto games = account_change("games", 2);
  // Three games at 5000 each give 15000.
  games.games = 3;
  change(account, games);
  std::int64_t revision = add_line(account, 3, beer, 2);
  // A bundle of one beer and one soda. The expected sale line prices two of them at 11000.
  const std::int64_t combo = act([&](VenueService& v) {
    BundleInput input;
    input.name = "Combo";
    input.components = {{beer, 1}, {soda, 1}};
    return EntertainmentService(v).save_bundle(std::nullopt, input).at("id").get<std::int64_t>();
  });
  // Confirming the round takes its stock at once, two of each component. This leaves 18 beers
  // before checkout.
  revision = act([&](VenueService& v) {
               return EntertainmentService(v).confirm_round(
                   account, RoundInput{revision, "6f1c1f0e-3b7a-4c36-9a55-0d3c2b1e8f10", std::nullopt,
                                       {{"bundle", combo, 2}}});
             }).account.revision;
  EXPECT_EQ(stock(beer), d("18")) << "the round took its stock";

  // 2 × 3000 + 2 × 5500 + 333 (two started minutes at 10000 an hour) + 3 × 5000
  const AccountRecord closed = checkout(account, cash(revision, "32333"));
  // Service total 333 + 15000 = 15333 and products total 6000 + 11000 = 17000 add up to 32333. The
  // revision goes up by one.
  EXPECT_EQ(closed.account.status, kAccountClosed);
  EXPECT_FALSE(closed.account.active_table_id.has_value());
  EXPECT_EQ(closed.account.revision, revision + 1);
  ASSERT_TRUE(closed.account.sale_id.has_value());
  EXPECT_EQ(closed.quote.total, d("32333"));
  EXPECT_EQ(closed.quote.service_total, d("15333"));
  EXPECT_EQ(closed.quote.products_total, d("17000"));
  EXPECT_EQ(closed.rounds.at(0).at("status"), "confirmed");
  // 18 − 2 = 16: the checkout takes only the line's two beers.
  EXPECT_EQ(stock(beer), d("16")) << "the line took its stock at checkout, the round not again";
  EXPECT_EQ(stock(soda), d("18"));

  db::Session s(db_.engine(), db::Intent::kRead);
  std::vector<std::string> lines;
  for (const auto& row : s.query(R"sql(
      SELECT p.name, p.sku, d.quantity, d.total FROM sale_details d JOIN products p ON p.id = d.product_id
      WHERE d.sale_id = ? ORDER BY d.id)sql",
                                 {*closed.account.sale_id})) {
    lines.push_back(row.get_text("name") + " | " + row.get_text("sku") + " | " +
                    row.get_decimal("quantity", 0).to_string() + " | " + row.get_decimal("total", 0).to_string());
  }
  const std::string tag = std::to_string(store_) + "-" + std::to_string(account);
  const std::int64_t round_id = closed.rounds.at(0).at("id");
  // Lines come in id order: the product line, the round line, then one usage line for each table
  // in visit order. Each usage SKU is MESA-store-account-index.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Producto CERVEZA | CERVEZA | 2 | 6000",
                       "R1: Combo | RONDA-" + std::to_string(round_id) + "-0 | 2 | 11000",
                       "Uso de Mesa 1 (2 min) | MESA-" + tag + "-0 | 1 | 333",
                       "Uso de Bolirana (3 partidas) | MESA-" + tag + "-1 | 1 | 15000",
                   }));
  // The round is linked to the sale exactly once.
  EXPECT_EQ(*s.scalar_int("SELECT count(*) FROM round_sale_items WHERE round_id = ?", {round_id}), 1);
  // The round's two movements, one beer and one soda, now carry the sale's id.
  EXPECT_EQ(*s.scalar_int("SELECT count(*) FROM inventory_movements WHERE reason = ? AND sale_id = ?",
                          {"Ronda " + std::to_string(round_id), *closed.account.sale_id}),
            2)
      << "the round's movements name the sale";
  EXPECT_EQ(*s.scalar_text("SELECT payment_method FROM sales WHERE id = ?", {*closed.account.sale_id}), "cash");

  const auto before = written();
  // A stale revision and a wrong total would be refused on an open account. On this closed one
  // they return the same sale and revision.
  const AccountRecord again = checkout(account, cash(1, "1"));
  EXPECT_EQ(again.account.sale_id, closed.account.sale_id);
  EXPECT_EQ(again.account.revision, closed.account.revision);
  EXPECT_EQ(written(), before) << "a repeated checkout writes nothing";
}

TEST_F(VenueCheckoutTest, ARefusedCheckoutKeepsNothing) {
  const std::int64_t beer = product("CERVEZA", "3000", "5");
  const std::int64_t account = game_account("5000");
  // Expected total 11000.
  const std::int64_t revision = add_line(account, 2, beer, 2);  // bill: 6000 + 5000
  std::int64_t closed_register = 0;
  {
    auto s = db_.session();
    const auto now = core::utc_now();
    // A register inserted directly as closed, for the case that must choose an open one.
    closed_register = s->insert_returning_id(
        "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
        "VALUES (?, ?, 'Caja vieja', 0, 'closed', ?, ?)",
        {store_, user_, now, now});
    s->commit();
  }
  const auto before = written();
  struct Case {
    const char* what;
    std::function<void(AccountPayment&)> change;
    std::string refusal;
  };
  // Each case changes one field of a valid payment. A cash_tendered of 10000 is below the 11000
  // bill, and 20000.50 has centavos.
  const std::vector<Case> cases{
      {"a stale revision", [](AccountPayment& p) { p.revision = 1; }, std::string(kVenueRevisionChanged)},
      {"another total", [](AccountPayment& p) { p.expected_total = d("10000"); }, std::string(kVenueTotalChanged)},
      {"a closed register", [&](AccountPayment& p) { p.cash_register_id = closed_register; },
       std::string(kVenueChooseOpenRegister)},
      {"centavos in pesos", [](AccountPayment& p) { p.cash_tendered = d("20000.50"); },
       std::string(kVenueWholePesosOnly)},
      {"too little cash", [](AccountPayment& p) { p.cash_tendered = d("10000"); }, "insufficient_cash_received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountPayment payment = cash(revision, "11000");
    c.change(payment);
    EXPECT_EQ(refusal([&] { checkout(account, payment); }), c.refusal);
    EXPECT_EQ(written(), before);
  }
  // The stock ran out under the line: found only when the sale takes it.
  db_.execute("UPDATE inventory SET quantity = 1 WHERE product_id = ?", {beer});
  EXPECT_EQ(refusal([&] { checkout(account, cash(revision, "11000")); }), "insufficient_stock");
  EXPECT_EQ(written(), before);
  const AccountRecord open_still = read(account);
  EXPECT_EQ(open_still.account.status, kAccountOpen);
  EXPECT_EQ(open_still.account.revision, revision);
  EXPECT_EQ(open_still.account.active_table_id, open_still.account.table_id);

  // A consumption table priced at 0 with no lines has nothing to charge.
  const std::int64_t empty = open(new_table("Barra", kBillingConsumption, "0")).account.id;
  EXPECT_EQ(refusal([&] { checkout(empty, cash(1, "0")); }), kVenueNothingToCharge);
  // A table made with new_table's defaults must be paused before it can be checked out.
  const std::int64_t running = open(new_table("Mesa reloj")).account.id;
  EXPECT_EQ(refusal([&] { checkout(running, cash(1, "0")); }), kVenuePauseBeforeCheckout);
}

// A card payment checks the account out without committing and may still
// fail afterwards: undoing its savepoint must leave the table as it was.
TEST_F(VenueCheckoutTest, AnUncommittedCheckoutUndoneByItsCallerLeavesTheAccountOpen) {
  const std::int64_t beer = product("CERVEZA", "3000", "5");
  // The bill is 13000: one beer at 3000 plus the game table's charge.
  const std::int64_t account = game_account("5000", 2);
  const std::int64_t revision = add_line(account, 2, beer, 1);
  const auto before = written();
  {
    auto session = db_.session();
    VenueService venue(*session, VenueActor{user_, store_});
    // The savepoint is taken before an uncommitted checkout. Rolling it back, then committing the
    // outer session, keeps nothing the checkout wrote.
    db::Savepoint card = session->savepoint();
    const AccountRecord closed = venue.checkout(account, cash(revision, "13000"), /*commit=*/false);
    EXPECT_EQ(closed.account.status, kAccountClosed);
    EXPECT_EQ(*session->scalar_int("SELECT count(*) FROM sales"), 1) << "the sale is there inside the work";
    card.rollback();
    session->commit();
  }
  // Counts, stock, status and revision all match the state before the checkout, and no sale is
  // linked.
  EXPECT_EQ(written(), before);
  EXPECT_EQ(stock(beer), d("5"));
  const AccountRecord still = read(account);
  EXPECT_EQ(still.account.status, kAccountOpen);
  EXPECT_EQ(still.account.revision, revision);
  EXPECT_FALSE(still.account.sale_id.has_value());
  // The same checkout can then be done for real (its products are made anew).
  EXPECT_EQ(checkout(account, cash(revision, "13000")).account.status, kAccountClosed);
}

TEST_F(VenueCheckoutTest, ADivisionIsSettledAndStoredWithTheSale) {
  const std::int64_t account = game_account("50000");
  // The split below sets the payment that the sale ends up with.
  AccountPayment payment = cash(2, "50000");
  payment.payment_method = "transfer";  // replaced by the division's payment
  SplitInput split{"equal", {}};
  // Equal shares of 50000 in three are 16667 + 16667 + 16666. The leftover peso goes to the first
  // two.
  const char* shares[] = {"16667", "16667", "16666"};
  const char* methods[] = {"transfer", "cash", "cash"};
  for (int i = 0; i < 3; ++i) {
    SplitPerson p;
    p.name = "Persona " + std::to_string(i + 1);
    p.payment_method = methods[i];
    p.expected_amount = d(shares[i]);
    split.people.push_back(p);
  }
  // The second person hands 20000 for a share of 16667, which gives 3333 change.
  split.people[1].cash_tendered = d("20000");
  payment.split = split;
  const AccountRecord closed = checkout(account, payment);
  ASSERT_TRUE(closed.split_payment.is_object());
  EXPECT_EQ(closed.split_payment.at("mode"), "equal");
  EXPECT_EQ(closed.split_payment.at("people").at(1).at("change"), "3333");
  EXPECT_EQ(closed.split_payment.at("people").at(0).at("received"), "16667");
  db::Session s(db_.engine(), db::Intent::kRead);
  const auto sale = s.query_one("SELECT payment_method, cash_received, transfer_received, cash_tendered, "
                                "cash_change FROM sales WHERE id = ?",
                                {*closed.account.sale_id});
  EXPECT_EQ(sale->get_text("payment_method"), "mixed");
  // Cash received is 16667 + 16666 = 33333 and transfer is 16667, so the method is mixed. Tendered
  // cash is 20000 + 16666 = 36666, because the third person gave no amount and counts as exact.
  EXPECT_EQ(sale->get_decimal("cash_received", 2), d("33333"));
  EXPECT_EQ(sale->get_decimal("transfer_received", 2), d("16667"));
  EXPECT_EQ(sale->get_decimal("cash_tendered", 2), d("36666"));
  EXPECT_EQ(sale->get_decimal("cash_change", 2), d("3333"));
  // The audit entry is keyed by the account and records the sale and all three people.
  const auto audit = json::parse(*s.scalar_text(
      "SELECT metadata_json FROM audit_logs WHERE action = 'ACCOUNT_SPLIT_PAID' AND entity_id = ?",
      {std::to_string(account)}));
  EXPECT_EQ(audit.at("sale_id"), *closed.account.sale_id);
  EXPECT_EQ(audit.at("people").size(), 3u);
}

TEST_F(VenueCheckoutTest, AClosedAccountIsGivenBackOnlyToTheCheckoutThatClosedIt) {
  const std::int64_t account = game_account("5000");
  // Inserts an open order row tied to this account.
  const auto order = [&](const std::string& id) {
    auto s = db_.session();
    const auto now = core::utc_now();
    s->execute(R"sql(
        INSERT INTO bold_orders (id, store_id, user_id, cash_register_id, environment, request_key, fingerprint,
                                 payload, total, status, venue_account_id, created_at, updated_at)
        VALUES (?, ?, ?, ?, 'sandbox', ?, 'f', '{}', 5000, 'open', ?, ?, ?))sql",
               {id, store_, user_, register_, id, account, now, now});
    s->commit();
  };
  order("orden-a");
  // While an order is open, a checkout without that order's id is refused.
  EXPECT_EQ(refusal([&] { checkout(account, cash(2, "5000")); }), kVenueBoldOrderOpen);
  AccountPayment card = cash(2, "5000");
  card.payment_method = "transfer";
  // Presenting the open order's id lets the checkout close the account.
  const AccountRecord closed = checkout(account, card, "orden-a");
  // What the card payment does with the answer, in its own transaction.
  db_.execute("UPDATE bold_orders SET status = 'approved', sale_id = ? WHERE id = 'orden-a'",
              {*closed.account.sale_id});
  // A second order, approved but with no sale, stands for a charge that did not settle this
  // account.
  order("orden-b");
  db_.execute("UPDATE bold_orders SET status = 'approved' WHERE id = 'orden-b'");

  // The order that closed the account gets the same sale back.
  EXPECT_EQ(checkout(account, card, "orden-a").account.sale_id, closed.account.sale_id);
  // A different order id is refused as closed.
  EXPECT_EQ(refusal([&] { checkout(account, card, "orden-b"); }), kVenueAccountClosed)
      << "another order's charge did not settle this account";
  // A checkout without any order id gets the sale back. Across all of this only one sale exists.
  EXPECT_EQ(checkout(account, card).account.sale_id, closed.account.sale_id);
  EXPECT_EQ(count("SELECT count(*) FROM sales"), 1);
}

}  // namespace
}  // namespace tikro::services
