// Dividing a table's bill: the apportioning rule, the preview's refusals and
// the settlement of what each person hands over.
#include "backend/services/account_split_service.hpp"

#include <gtest/gtest.h>

#include "backend/services/entertainment_service.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/venue_store.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::d;
using testing::refusal;

TEST(Apportion, SharesAreWholeQuantaThatAddUpAndTheRemainderGoesToTheLargestFractions) {
  struct Case {
    const char* amount;
    std::vector<const char*> weights;
    const char* quantum;
    std::vector<const char*> shares;
  };
  const Case cases[] = {
      {"10000", {"1", "1", "1"}, "1", {"3334", "3333", "3333"}},
      {"100.00", {"1", "1", "1"}, "0.01", {"33.34", "33.33", "33.33"}},
      {"1001", {"1", "1"}, "1", {"501", "500"}},
      {"100", {"3000", "1000"}, "1", {"75", "25"}},
      // Two units left among four equal fractions: the first two people.
      {"6", {"1", "1", "1", "1"}, "1", {"2", "2", "1", "1"}},
      // 1.67, 3.33, 5: the one unit left goes to the largest fraction.
      {"10", {"1", "2", "3"}, "1", {"2", "3", "5"}},
      // The amount is truncated to the quantum first.
      {"10000.70", {"1", "1", "1"}, "1", {"3334", "3333", "3333"}},
      {"500", {"0", "0"}, "1", {"0", "0"}},
      {"500", {"0", "7.5"}, "1", {"0", "500"}},
  };
  for (const Case& c : cases) {
    // The cases carry no names, so the trace labels each failure with its amount and its number of
    // people.
    SCOPED_TRACE(std::string(c.amount) + " / " + std::to_string(c.weights.size()));
    std::vector<core::Decimal> weights;
    for (const char* w : c.weights) weights.push_back(d(w));
    // The amount is first cut down to a whole multiple of the quantum and then split by weight.
    // Each share is floored to the quantum, and the quanta left over go one each to the largest
    // fractional parts, with ties going to earlier people. For example, 10000 over three equal
    // weights gives 3333.33 each. Flooring gives 3333 three times, which is 9999, so the one unit
    // left goes to the first person. With all weights at zero, every share is zero.
    const auto shares = apportion(d(c.amount), weights, d(c.quantum));
    std::vector<std::string> texts;
    // Comparing text also checks the scale of each share, so a quantum of 0.01 must yield two
    // decimals, as in 33.34.
    for (const auto& share : shares) texts.push_back(share.to_string());
    EXPECT_EQ(texts, std::vector<std::string>(c.shares.begin(), c.shares.end()));
  }
}

// Builds game accounts in a venue store and calls the split preview and the settlement on them,
// each through act.
class AccountSplitTest : public testing::VenueStore {
 protected:
  // Three beers at 4500 on an account billed `rate` for its one game; the
  // line's charge key.
  std::string beers(std::int64_t account) {
    const std::int64_t beer = product("CERVEZA", "4500", "10");
    add_line(account, 2, beer, 3);
    // Previews and splits name a charge by this key, "line:" followed by the id of the account's
    // first line.
    return "line:" + std::to_string(read(account).lines.at(0).line.id);
  }
  json preview(std::int64_t account, const SplitInput& split) {
    // The preview is asked against the revision the account holds just before the call.
    const std::int64_t revision = read(account).account.revision;
    return act([&](VenueService& v) { return v.split_preview(account, revision, split); });
  }
  std::pair<json, SplitPaymentValues> settle(std::int64_t account, const SplitInput& split) {
    return act([&](VenueService& v) {
      v.authorize(false);
      // Settles directly through AccountSplitService on the account as it now stands. It returns
      // both the settled JSON and the values of the combined payment.
      return AccountSplitService(v).settle(v.account(account), split);
    });
  }
  // With the default empty object, the person is assigned no units of any charge.
  static SplitPerson person(const char* name, json quantities = json::object()) {
    SplitPerson p;
    p.name = name;
    p.quantities = std::move(quantities);
    return p;
  }
};

// The account is billed 1001 for its game plus three beers at 4500, so the total is 14501. The
// 1001 is apportioned in equal parts as 501 and 500. Ana pays 2 × 4500 + 501 = 9501, and Beto pays
// 4500 + 500 = 5000. A preview carries no received amounts.
TEST_F(AccountSplitTest, APreviewByItemsSharesTheUsageEquallyAndChargesEachOneHisUnits) {
  const std::int64_t account = game_account("1001");
  const std::string key = beers(account);
  const json result = preview(account, {"items", {person("Ana", {{key, 2}}), person("Beto", {{key, 1}})}});
  EXPECT_EQ(result.at("total"), "14501");
  EXPECT_EQ(result.at("service_total"), "1001");
  EXPECT_EQ(result.at("items"), json::array({{{"key", key}, {"name", "Producto CERVEZA"}, {"quantity", 3},
                                              {"unit_price", "4500"}}}));
  EXPECT_EQ(result.at("people").at(0).at("amount"), "9501");
  EXPECT_EQ(result.at("people").at(1).at("amount"), "5000");
  EXPECT_EQ(result.at("people").at(1).at("quantities"), json({{key, 1}}));
  EXPECT_FALSE(result.at("people").at(0).contains("received"));
}

// An empty expected refusal means the preview is accepted. The cases show three rules. Items must
// assign exactly each line's units. Keys must name charges the account has. An equal division
// refuses any nonzero units but lets explicit zeros through.
TEST_F(AccountSplitTest, APreviewRefusesADivisionThatDoesNotMatchTheAccount) {
  const std::int64_t account = game_account("1000");
  const std::string key = beers(account);
  struct Case {
    const char* what;
    SplitInput split;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"two of three units", {"items", {person("Ana", {{key, 1}}), person("Beto", {{key, 1}})}},
       "Producto CERVEZA: asigna exactamente 3 unidades; hay 2 asignadas."},
      {"a removed line", {"items", {person("Ana", {{key, 3}, {"line:999999", 1}}), person("Beto")}},
       std::string(kSplitUnknownCharge)},
      {"a round the account does not charge", {"items", {person("Ana", {{key, 3}, {"round:1:0", 0}}), person("Beto")}},
       std::string(kSplitUnknownCharge)},
      {"units in an equal division", {"equal", {person("Ana", {{key, 1}}), person("Beto")}},
       std::string(kSplitEqualWithItems)},
      {"zero units in an equal division", {"equal", {person("Ana", {{key, 0}}), person("Beto")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // refusal() yields the refusal message, or an empty string when the call goes through.
    EXPECT_EQ(refusal([&] { preview(account, c.split); }), c.refusal);
  }
  // This account is opened on a new table without game_account's setup, and every preview on it is
  // refused whatever the division.
  const std::int64_t timed = open(new_table("Mesa reloj")).account.id;
  EXPECT_EQ(refusal([&] { preview(timed, {"equal", {person("Ana"), person("Beto")}}); }),
            kSplitNeedsPausedOpenAccount);
}

// A split of 50000 COP three ways gives 16667, 16667 and 16666. Person 1 transfers 16667. Person 2
// hands 20000 for 16667, which leaves 3333 in change. Person 3 pays 16666 in exact cash. Cash is
// 33333 and transfer is 16667. The tendered amount is 20000 + 16666 = 36666, because an exact
// payer counts his share as tendered. In the USD case, 200.50 against 166.67 gives 33.83 change,
// and tendered is 200.50 + 166.66 = 367.16.
TEST_F(AccountSplitTest, SettlingChecksWhatEachPersonHandsOver) {
  struct Payer {
    const char* method;
    // When absent, the person hands exactly his share.
    std::optional<const char*> tendered;
  };
  struct Case {
    const char* what;
    const char* currency;
    const char* bill;
    std::vector<Payer> payers;
    std::string refusal;  // "" when settled
    // These expectations are only read when the refusal is empty.
    const char* method = "";
    const char* cash = "";
    const char* transfer = "";
    std::optional<const char*> tendered = std::nullopt;
    std::vector<const char*> change = {};
  };
  const std::vector<Case> cases{
      {"transfer with no cash, cash with change, exact cash", "COP", "50000",
       {{"transfer", "0"}, {"cash", "20000"}, {"cash", std::nullopt}}, "", "mixed", "33333", "16667", "36666",
       {"0", "3333", "0"}},
      {"transfer with cash", "COP", "50000", {{"transfer", "100"}, {"cash", std::nullopt}, {"cash", std::nullopt}},
       std::string(kSplitTransferWithCash)},
      {"cents in pesos", "COP", "50000", {{"cash", "20000.50"}, {"cash", std::nullopt}, {"cash", std::nullopt}},
       "Persona 1: el efectivo recibido no cubre su parte o tiene decimales no permitidos."},
      {"less than the share", "COP", "50000", {{"cash", std::nullopt}, {"cash", "16000"}, {"cash", std::nullopt}},
       "Persona 2: el efectivo recibido no cubre su parte o tiene decimales no permitidos."},
      {"cents where cents exist", "USD", "500", {{"cash", "200.50"}, {"transfer", std::nullopt}, {"cash", std::nullopt}},
       "", "mixed", "333.33", "166.67", "367.16", {"33.83", "0.00", "0.00"}},
      {"everyone by transfer", "COP", "50000", {{"transfer", std::nullopt}, {"transfer", std::nullopt},
                                                {"transfer", std::nullopt}},
       "", "transfer", "0", "50000", std::nullopt, {"0", "0", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The currency decides whether cash may carry cents: 20000.50 is refused in COP, while 200.50
    // passes in USD.
    db_.set_setting("store_currency", c.currency);
    // A fresh account for each case keeps payments from one case out of the next.
    const std::int64_t account = game_account(c.bill);
    SplitInput split{"equal", {}};
    for (std::size_t i = 0; i < c.payers.size(); ++i) {
      SplitPerson p = person(("Persona " + std::to_string(i + 1)).c_str());
      p.payment_method = c.payers[i].method;
      if (c.payers[i].tendered) p.cash_tendered = d(*c.payers[i].tendered);
      split.people.push_back(p);
    }
    // What the screen showed each person: the preview's shares.
    const json shown = preview(account, split);
    for (std::size_t i = 0; i < split.people.size(); ++i) {
      // The settlement refuses a person whose expected share differs from its own, so the amounts
      // come from the preview.
      split.people[i].expected_amount = core::Decimal::from_string(shown.at("people").at(i).at("amount").get<std::string>());
    }
    if (!c.refusal.empty()) {
      EXPECT_EQ(refusal([&] { settle(account, split); }), c.refusal);
      continue;
    }
    const auto [settled, values] = settle(account, split);
    EXPECT_EQ(values.payment_method, c.method);
    EXPECT_EQ(values.cash_received, d(c.cash));
    EXPECT_EQ(values.transfer_received, d(c.transfer));
    // When everyone pays by transfer, no tendered amount is reported at all.
    EXPECT_EQ(values.cash_tendered.has_value(), c.tendered.has_value());
    if (c.tendered) EXPECT_EQ(*values.cash_tendered, d(*c.tendered));
    for (std::size_t i = 0; i < c.change.size(); ++i) {
      EXPECT_EQ(settled.at("people").at(i).at("change"), c.change[i]) << i;
    }
  }
}

// No preview is made here. The expected shares are compared with the settlement's own apportioning
// of 10000 into 3334, 3333 and 3333. A missing amount is refused, and so is a wrong share for one
// person even though the three still add up to 10001 rather than 10000.
TEST_F(AccountSplitTest, ASettlementNeedsTheShareTheScreenShowed) {
  const std::int64_t account = game_account("10000");
  SplitInput split{"equal", {person("Ana"), person("Beto"), person("Caro")}};
  EXPECT_EQ(refusal([&] { settle(account, split); }), kSplitShareChanged) << "no amount shown";
  split.people[0].expected_amount = d("3334");
  split.people[1].expected_amount = d("3333");
  split.people[2].expected_amount = d("3334");
  EXPECT_EQ(refusal([&] { settle(account, split); }), kSplitShareChanged);
  split.people[2].expected_amount = d("3333");
  EXPECT_EQ(refusal([&] { settle(account, split); }), "");
}

}  // namespace
}  // namespace tikro::services
