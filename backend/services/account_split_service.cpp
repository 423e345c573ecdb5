/*
 * Splits a table account's bill among people and settles what each one pays. divide gathers the
 * account's charges (product lines and items of confirmed rounds), checks the split against them
 * and computes one amount per person with apportion. preview renders that division as JSON. settle
 * runs preview again, checks each payment against its share and totals the payment of the whole
 * account. Every path goes through divide, so the account is read and checked again on each call.
 */
#include "backend/services/account_split_service.hpp"

#include <algorithm>
#include <numeric>

#include "backend/core/error.hpp"
#include "backend/database/batch.hpp"
#include "backend/services/entertainment_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/venue_service.hpp"

namespace tikro::services {

using core::Decimal;
using core::refuse;
using nlohmann::json;

namespace {

constexpr core::RefusalHint kConflict{.status = 409};

bool multiple_of(const Decimal& value, const Decimal& quantum) {
  return value.quantize(quantum, core::Rounding::Down) == value;
}

// A charge the people divide: a consumption line or an item of a confirmed round.
struct Charge {
  std::string key;
  std::string name;
  std::int64_t quantity = 0;
  Decimal unit_price;
};

}  // namespace

std::vector<Decimal> apportion(const Decimal& amount, const std::vector<Decimal>& weights, const Decimal& quantum) {
  // Works in whole quanta: an amount of 10.05 with quantum 0.01 gives 1005 units, and any fraction
  // of a quantum is dropped here.
  const Decimal units = amount.divide(quantum, 0, core::Rounding::Down);
  const Decimal sum = std::accumulate(weights.begin(), weights.end(), Decimal());
  std::vector<Decimal> shares(weights.size(), Decimal().quantize(quantum, core::Rounding::Down));
  if (sum.sign() <= 0 || units.sign() <= 0) return shares;
  // share i = units × weight i / sum: its whole part, and the remainder of
  // the division (units × weight i − whole × sum), which orders the
  // fractions exactly without dividing.
  std::vector<Decimal> base(weights.size());
  std::vector<Decimal> remainder(weights.size());
  Decimal given;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const Decimal numerator = units * weights[i];
    // Example: 100 units over weights 1, 1, 1 give numerator 100, base 33 and remainder 1 for each
    // person, so `given` is 99.
    base[i] = numerator.divide(sum, 0, core::Rounding::Down);
    remainder[i] = numerator - base[i] * sum;
    given += base[i];
  }
  std::vector<std::size_t> order(weights.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // `left` is below the number of weights, because each remainder is below `sum`, so one pass over
  // `order` hands out every unit. In the example the single extra unit goes to index 0, giving 34,
  // 33, 33.
  Decimal left = units - given;
  for (std::size_t i = 0; left.sign() > 0 && i < order.size(); ++i) {
    base[order[i]] += Decimal::from_int(1);
    left -= Decimal::from_int(1);
  }
  // Converts units back to money: 34 units at quantum 0.01 give 0.34.
  for (std::size_t i = 0; i < weights.size(); ++i) shares[i] = (base[i] * quantum).quantize(quantum, core::Rounding::Down);
  return shares;
}

std::map<std::int64_t, json> stored_split_payments(db::Session& session, const std::vector<std::int64_t>& account_ids) {
  std::map<std::int64_t, json> out;
  if (account_ids.empty()) return out;
  for (const auto& row : db::query_in(session, "SELECT account_id, breakdown FROM account_split_payments WHERE "
                                               "account_id IN (",
                                      ")", {}, std::vector<db::Param>(account_ids.begin(), account_ids.end()))) {
    // One entry per account id, with the breakdown text parsed as JSON. Accounts without a stored
    // row are absent from the map.
    out[row.get_int("account_id")] = json::parse(row.get_text("breakdown"));
  }
  return out;
}

struct AccountSplitService::Division {
  AccountQuote quote;
  std::vector<Charge> charges;
  std::vector<Decimal> amounts;
};

AccountSplitService::Division AccountSplitService::divide(const TableAccount& account, const SplitInput& split) {
  if (account.status != kAccountOpen || account.running_since) refuse(kSplitNeedsPausedOpenAccount);
  Division division;
  division.quote = venue_.quote(account);
  const AccountQuote& quote = division.quote;

  for (const AccountLine& line : venue_.lines(account)) {
    // People are assigned whole units, so every line must be a product with an integer quantity. A
    // single bulk line refuses the whole split.
    if (line.unit != kUnitProduct || !line.quantity.is_integer()) refuse(kSplitBulkLines);
    // Charge keys are "line:{id}" and "round:{round id}:{item index}". Each person's quantities
    // refer to charges by these keys.
    division.charges.push_back(Charge{"line:" + std::to_string(line.id), line.name,
                                      line.quantity.to_int64_truncated(), venue_.amount(line.unit_price)});
  }
  for (const Round& round : EntertainmentService(venue_).rounds(account)) {
    if (round.status != kRoundConfirmed) continue;
    for (std::size_t index = 0; index < round.items.size(); ++index) {
      const json& item = round.items[index];
      division.charges.push_back(Charge{"round:" + std::to_string(round.id) + ":" + std::to_string(index),
                                        item.at("name").get<std::string>(), item.at("quantity").get<std::int64_t>(),
                                        Decimal::from_string(item.at("unit_price").get<std::string>())});
    }
  }
  std::map<std::string, const Charge*> by_key;
  for (const Charge& charge : division.charges) by_key[charge.key] = &charge;
  for (const SplitPerson& person : split.people) {
    for (const auto& [key, units] : person.quantities.items()) {
      // Any key not among the current charges refuses the split, for example a line removed after
      // the preview was built.
      if (!by_key.count(key)) refuse(kSplitUnknownCharge);
    }
  }

  const Decimal quantum = venue_.money_quantum();
  const std::vector<Decimal> equal(split.people.size(), Decimal::from_int(1));
  if (split.mode == kSplitEqual) {
    for (const SplitPerson& person : split.people) {
      for (const auto& [key, units] : person.quantities.items()) {
        if (units.get<std::int64_t>() != 0) refuse(kSplitEqualWithItems);
      }
    }
    // The whole total is shared equally: 100.00 among three people at quantum 0.01 gives 33.34,
    // 33.33 and 33.33.
    division.amounts = apportion(quote.total, equal, quantum);
  } else {
    for (const Charge& charge : division.charges) {
      std::int64_t assigned = 0;
      for (const SplitPerson& person : split.people) assigned += person.quantities.value(charge.key, std::int64_t{0});
      // Every unit of every charge must be assigned exactly once across the people.
      // Over-assignment and under-assignment both refuse with the charge's counts.
      if (assigned != charge.quantity) {
        refuse(charge.name + ": asigna exactamente " + std::to_string(charge.quantity) + " unidades; hay " +
                   std::to_string(assigned) + " asignadas.",
               kConflict);
      }
    }
    // Service is shared equally whatever each person consumed, while product charges go to whoever
    // took them.
    const std::vector<Decimal> usage = apportion(quote.service_total, equal, quantum);
    std::vector<Decimal> gross;
    Decimal gross_sum;
    for (std::size_t i = 0; i < split.people.size(); ++i) {
      Decimal amount = usage[i];
      for (const auto& [key, units] : split.people[i].quantities.items()) {
        amount += by_key.at(key)->unit_price * Decimal::from_int(units.get<std::int64_t>());
      }
      gross.push_back(amount);
      gross_sum += amount;
    }
    // Before the discount is spread, the gross amounts must add up to products plus service, so
    // charges that differ from the quote refuse.
    if (gross_sum != quote.products_total + quote.service_total) refuse(kSplitChargesChanged);
    // The discount is spread in proportion to each person's gross, so a person whose gross is zero
    // gets none of it.
    const std::vector<Decimal> discount = apportion(quote.discount_total, gross, quantum);
    for (std::size_t i = 0; i < gross.size(); ++i) division.amounts.push_back(gross[i] - discount[i]);
  }
  const Decimal sum = std::accumulate(division.amounts.begin(), division.amounts.end(), Decimal());
  // apportion truncates its amount to the quantum, so a total that is not a multiple of it ends up
  // refused here.
  if (sum != quote.total) refuse(kSplitTotalMismatch);
  return division;
}

json AccountSplitService::preview(const TableAccount& account, const SplitInput& split) {
  const Division division = divide(account, split);
  json items = json::array();
  for (const Charge& charge : division.charges) {
    items.push_back({{"key", charge.key},
                     {"name", charge.name},
                     {"quantity", charge.quantity},
                     {"unit_price", charge.unit_price.to_string()}});
  }
  json people = json::array();
  for (std::size_t i = 0; i < split.people.size(); ++i) {
    const SplitPerson& person = split.people[i];
    people.push_back({{"name", person.name},
                      {"payment_method", person.payment_method},
                      {"amount", division.amounts[i].to_string()},
                      {"quantities", person.quantities}});
  }
  return {{"mode", split.mode},
          {"total", division.quote.total.to_string()},
          {"service_total", division.quote.service_total.to_string()},
          {"discount_total", division.quote.discount_total.to_string()},
          {"items", std::move(items)},
          {"people", std::move(people)}};
}

std::pair<json, SplitPaymentValues> AccountSplitService::settle(const TableAccount& account,
                                                                const SplitInput& split) {
  // The division is recomputed through preview, so settle works on the account as it stands now,
  // not on the earlier preview.
  json settled = preview(account, split);
  const Decimal quantum = venue_.money_quantum();
  Decimal cash, transfer, tendered;
  for (std::size_t i = 0; i < split.people.size(); ++i) {
    const SplitPerson& person = split.people[i];
    json& entry = settled["people"][i];
    const Decimal share = Decimal::from_string(entry.at("amount").get<std::string>());
    // The client must send the share it was shown. Any difference, or no amount sent, refuses so
    // that the person can review the new figure.
    if (!person.expected_amount || *person.expected_amount != share) refuse(kSplitShareChanged);
    Decimal received = share;
    Decimal change = Decimal().quantize(quantum, core::Rounding::Down);
    if (person.payment_method == "transfer") {
      if (person.cash_tendered && !person.cash_tendered->is_zero()) refuse(kSplitTransferWithCash);
      transfer += share;
    } else {
      // Without a tendered amount the person is taken to pay exactly the share, so the change is
      // zero.
      if (person.cash_tendered) received = *person.cash_tendered;
      if (!multiple_of(received, quantum) || received < share) {
        refuse(person.name + ": el efectivo recibido no cubre su parte o tiene decimales no permitidos.", kConflict);
      }
      change = received - share;
      // The cash total counts shares, not the amounts handed over; `tendered` keeps the amounts
      // handed over separately.
      cash += share;
      tendered += received;
    }
    entry["received"] = received.to_string();
    entry["change"] = change.to_string();
  }
  SplitPaymentValues values;
  // When both totals are zero, the method is "transfer", since neither total is positive.
  values.payment_method = cash.sign() > 0 && transfer.sign() > 0 ? "mixed" : cash.sign() > 0 ? "cash" : "transfer";
  values.cash_received = cash;
  values.transfer_received = transfer;
  if (cash.sign() > 0) values.cash_tendered = tendered;
  return {std::move(settled), std::move(values)};
}

}  // namespace tikro::services
