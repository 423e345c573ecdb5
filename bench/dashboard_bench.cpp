// The owner's dashboard over a store of a year: 250,000 sales with 1,000,000
// lines, 2,000 products with prices, stock and lots, 500 customers, four
// operators, a register session a day with its movements and closure,
// refunds (of some lines, and of whole sales as older data kept them),
// expenses, losses, suppliers with payables and payments, monthly goals.
// The store is written through the store layer (bound multi-row inserts),
// not through HTTP.
//
// For every period the dashboard is computed by the service (in a read
// session, as a request does, and written as JSON text) and timed: wall time
// and the process's CPU time (the figure /proc/self/stat gives, read through
// CLOCK_PROCESS_CPUTIME_ID). Then its figures are compared with a plain
// reference computation: every sale and line read into memory and summed in
// C++ with Decimal, local times through localtime_r and strftime.
// The accounting CSV export is timed too, and the annual dashboard of one
// operator (read from the sales, not from the daily sums).
//
// Usage: tikro_dashboard_bench ADDRESS [ROUNDS] [--reuse] [--from-sales]
//   ADDRESS: "sqlite:///path" or a PostgreSQL connection string. With
//   --reuse a store the bench generated before is used as it is. With
//   --from-sales the dashboard reads every sale and line, as it does on a
//   store whose daily sums are not current (the sums' zone record is set
//   aside for the timed rounds and put back afterwards).
// The local time zone is the process's (TZ); the clock is fixed at
// 2026-12-15 12:00 local, and the year of sales ends that day.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_store.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/money.hpp"
#include "backend/database/batch.hpp"
#include "backend/services/business_figures.hpp"
#include "backend/services/business_report.hpp"
#include "backend/services/sales_summary.hpp"

namespace tikro::bench {
namespace {

using core::Decimal;
using std::chrono::days;
using std::chrono::sys_days;

// Size of the generated store: the sales are spread evenly over kDays days that end on kToday.
constexpr int kSales = 250'000;
constexpr int kProducts = 2'000;
constexpr int kCustomers = 500;
constexpr int kOperators = 4;
constexpr int kDays = 365;
// The bench's today. Every day offset below is counted from it, through day_of.
const core::Date kToday{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{15}};

// day_of(0) is kToday and negative offsets are earlier days: day_of(-kDays + 1) is the first day
// of the year of sales.
core::Date day_of(int offset) { return core::Date(sys_days(kToday) + days(offset)); }

// User plus system CPU time of the whole process, in milliseconds. Differences of this value time
// each round.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// utime + stime of this process from /proc/self/stat, in milliseconds.
double proc_stat_cpu_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 may contain spaces and parentheses. Parsing therefore starts two
  // characters after the last ')', which is field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields are counted from 3. Fields 14 and 15 are utime and stime, in clock ticks, and reading
  // stops after stime.
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) { stime = std::stol(field); break; }
  }
  // Converts ticks to milliseconds with _SC_CLK_TCK: at 100 ticks a second, 250 ticks are 2500 ms.
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Prices run from 500 to 20400 in steps of 100. Product 3 gives 500 + (111 % 200) * 100 = 11600.
// Sales, lines and the price rows all use this one function.
Decimal price_of(int product) { return Decimal::from_int(500 + (product * 37 % 200) * 100); }

// ---- The store ---------------------------------------------------------------

struct Ids {
  // The ids of the generated rows, in insertion order. products and customers are indexed by the
  // generator's 0-based product and customer numbers.
  std::int64_t store = 0;
  std::vector<std::int64_t> users, products, customers, registers;  // registers: one per day, by day
};

// The username joins the clock count and the display name, so users created at the same instant
// still get different usernames.
std::int64_t insert_user(db::Session& s, std::int64_t store, const std::string& name, const char* role) {
  const auto now = core::utc_now();
  const std::int64_t id = *s.scalar_int(R"sql(
    INSERT INTO users (store_id, full_name, username, password_hash, is_active, two_factor_enabled, created_at,
                       updated_at)
    VALUES (?, ?, ?, 'not-a-usable-hash', TRUE, FALSE, ?, ?) RETURNING id)sql",
                                        {store, name, "bench-" + std::to_string(now.time_since_epoch().count()) + name,
                                         now, now});
  // The role is found by name. A name with no role row links nothing and raises no error.
  s.execute("INSERT INTO user_roles (user_id, role_id) SELECT ?, id FROM roles WHERE name = ?", {id, role});
  return id;
}

// Collects column 0 of each RETURNING row, in the order the rows come back.
std::vector<std::int64_t> returned_ids(const std::vector<db::Row>& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.get_int(0));
  return ids;
}

// Writes every row other than sales in one committed session, then the sales in 25 transactions of
// 10,000. The generator has a fixed seed, so quantities, products and choices repeat from run to
// run.
Ids generate(const std::shared_ptr<db::Engine>& engine) {
  std::mt19937_64 random(38);
  Ids ids;
  db::Session s(engine);
  const auto now = core::utc_now();
  // Everything belongs to the seeded default store. The first of the four users gets store_admin
  // and the other three get operator.
  ids.store = first_store(s);
  for (int u = 0; u < kOperators; ++u)
    ids.users.push_back(insert_user(s, ids.store, "Operadora " + std::to_string(u + 1), u == 0 ? "store_admin" : "operator"));

  std::vector<db::Params> rows;
  for (int c = 0; c < 8; ++c) rows.push_back({"Categoria " + std::to_string(c), now, now});
  // insert_rows writes the rows as bound multi-row inserts between the given head and tail. With "
  // RETURNING id" as the tail, its rows carry the new ids.
  const auto categories =
      returned_ids(db::insert_rows(s, "INSERT INTO categories (name, created_at, updated_at) VALUES ", " RETURNING id", rows));
  rows.clear();
  // Categories are handed out in turn: product p gets category p % 8.
  for (int p = 0; p < kProducts; ++p)
    rows.push_back({categories[p % categories.size()], "BENCH-" + std::to_string(p), "Producto " + std::to_string(p), now, now});
  ids.products = returned_ids(db::insert_rows(
      s, "INSERT INTO products (category_id, sku, name, created_at, updated_at) VALUES ", " RETURNING id", rows));
  rows.clear();
  for (int p = 0; p < kProducts; ++p) rows.push_back({ids.products[p], price_of(p), now, now});
  db::insert_rows(s, "INSERT INTO product_prices (product_id, price, created_at, updated_at) VALUES ", "", rows);
  rows.clear();
  // Each product gets a stock row of 0 to 119 units from the seeded generator.
  for (int p = 0; p < kProducts; ++p)
    rows.push_back({ids.products[p], ids.store, Decimal::from_int(static_cast<std::int64_t>(random() % 120)), now, now});
  db::insert_rows(s, "INSERT INTO inventory (product_id, store_id, quantity, created_at, updated_at) VALUES ", "", rows);
  rows.clear();
  // Every fourth product gets a lot that expires from 10 days before today to 59 days after it
  // (offset -10..59), holding 1 to 30 units.
  for (int p = 0; p < kProducts; p += 4)
    rows.push_back({ids.products[p], ids.store, day_of(static_cast<int>(random() % 70) - 10), "L" + std::to_string(p),
                    Decimal::from_int(static_cast<std::int64_t>(1 + random() % 30)), now, now});
  db::insert_rows(s,
                  "INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity, "
                  "created_at, updated_at) VALUES ",
                  "", rows);
  rows.clear();
  for (int c = 0; c < kCustomers; ++c) {
    // Every fifth customer owes 1000 × (c % 50 + 1), from 1000 to 46000, with a due date 0 to 119
    // days back. The others owe zero and have no due date. Customers are created up to 399 days
    // back.
    const bool owes = c % 5 == 0;
    const auto created = core::local_midnight_utc(day_of(-static_cast<int>(random() % 400)));
    rows.push_back({ids.store, "Cliente " + std::to_string(c), owes ? Decimal::from_int(1000 * (c % 50 + 1)) : Decimal(),
                    owes ? std::optional<core::Date>(day_of(-static_cast<int>(c % 120))) : std::nullopt, created, created});
  }
  ids.customers = returned_ids(db::insert_rows(
      s, "INSERT INTO customers (store_id, full_name, credit_balance, credit_due_date, created_at, updated_at) VALUES ",
      " RETURNING id", rows));
  rows.clear();
  // One register per day from the first day of sales to today, opened at 07:30 local by operator
  // (d + kDays) % 4. Each is closed 14 hours later, except today's, which stays open with no
  // closed_at.
  for (int d = -kDays + 1; d <= 0; ++d) {
    const auto opened = core::local_midnight_utc(day_of(d)) + std::chrono::minutes(7 * 60 + 30);
    const bool today = d == 0;
    rows.push_back({ids.store, ids.users[(d + kDays) % kOperators], "Caja " + std::to_string(d + kDays),
                    Decimal::from_int(100000), opened,
                    today ? std::optional<core::UtcTime>() : opened + std::chrono::hours(14), today ? "open" : "closed",
                    opened, opened});
  }
  ids.registers = returned_ids(db::insert_rows(s,
                                               "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, "
                                               "opened_at, closed_at, status, created_at, updated_at) VALUES ",
                                               " RETURNING id", rows));
  // Each register gets two movements at local noon. Each day but the last gets a closure 9 hours
  // later, because today's register is still open. The closure's difference runs from -10.00 to
  // 10.00.
  std::vector<db::Params> movements, closures;
  for (int d = 0; d < kDays; ++d) {
    const auto at = core::local_midnight_utc(day_of(d - kDays + 1)) + std::chrono::hours(12);
    movements.push_back({ids.store, ids.registers[d], ids.users[0], "ingreso", "Base", Decimal::from_int(20000), at, at});
    movements.push_back({ids.store, ids.registers[d], ids.users[0], "salida", "Compra", Decimal(150050, 2), at, at});
    if (d + 1 < kDays) {
      const auto closed = at + std::chrono::hours(9);
      closures.push_back({ids.store, ids.registers[d], ids.users[0], Decimal::from_int(0), Decimal::from_int(0),
                          Decimal(static_cast<std::int64_t>(random() % 2001) - 1000, 2), closed, closed});
    }
  }
  db::insert_rows(s,
                  "INSERT INTO cash_movements (store_id, cash_register_id, user_id, movement_type, reason, amount, "
                  "created_at, updated_at) VALUES ",
                  "", movements);
  db::insert_rows(s,
                  "INSERT INTO cash_closures (store_id, cash_register_id, user_id, expected_total, counted_total, "
                  "difference, created_at, updated_at) VALUES ",
                  "", closures);
  // Expenses, losses, suppliers, payables, payments, goals.
  const char* kCategories[] = {"servicios", "arriendo", "nomina", "transporte", "aseo"};
  rows.clear();
  std::vector<db::Params> losses;
  // Expenses and losses run from the first day to 20 days past today. Of the ten expenses a day,
  // those of future days and the tenth (e == 9) stay pending; only the paid ones of each window
  // count in compare.
  for (int d = -kDays + 1; d <= 20; ++d) {
    for (int e = 0; e < 10; ++e) {
      const bool pending = d > 0 || e == 9;
      // The amount is 100000 + 733e + 7d + 36500 hundredths, which stays positive down to d =
      // -364. For example, e = 0 and d = 0 give 1365.00.
      rows.push_back({ids.store, kCategories[e % 5], "Gasto " + std::to_string(e), Decimal(100000 + 733 * e + d * 7 + 36500, 2),
                      day_of(d), pending ? "pendiente" : "pagado", now, now});
    }
    // One loss a day of 254000 + 11d hundredths, so d = 0 gives 2540.00.
    losses.push_back({ids.store, "vencido", Decimal(250000 + d * 11 + 4000, 2), day_of(d), now, now});
  }
  db::insert_rows(s,
                  "INSERT INTO expenses (store_id, category, concept, amount, expense_date, status, created_at, "
                  "updated_at) VALUES ",
                  "", rows);
  db::insert_rows(s,
                  "INSERT INTO business_losses (store_id, reason, amount, loss_date, created_at, updated_at) VALUES ",
                  "", losses);
  rows.clear();
  for (int p = 0; p < 20; ++p) rows.push_back({ids.store, "Proveedor " + std::to_string(p), now, now});
  const auto suppliers = returned_ids(
      db::insert_rows(s, "INSERT INTO suppliers (store_id, name, created_at, updated_at) VALUES ", " RETURNING id", rows));
  rows.clear();
  // Two payables a day, created at 10:00 and 11:00 local and due 30 days later. Those older than
  // 60 days are marked paid in full; the others are pending with nothing paid.
  for (int d = -kDays + 1; d <= 0; ++d) {
    for (int k = 0; k < 2; ++k) {
      const auto created = core::local_midnight_utc(day_of(d)) + std::chrono::hours(10 + k);
      const bool paid = d < -60;
      const Decimal original = Decimal::from_int(50000 + 1000 * ((d + k + 400) % 37));
      rows.push_back({ids.store, suppliers[(d + kDays + k) % 20], "Pedido", original, paid ? original : Decimal(),
                      day_of(d + 30), paid ? "pagada" : "pendiente", created, created});
    }
  }
  const auto payables = returned_ids(db::insert_rows(s,
                                                     "INSERT INTO supplier_payables (store_id, supplier_id, concept, "
                                                     "original_amount, paid_amount, due_date, status, created_at, "
                                                     "updated_at) VALUES ",
                                                     " RETURNING id", rows));
  rows.clear();
  // Payables were written day by day, two per day, so even i is the first payable of day i / 2.
  // That day's payment of 10000 is dated the same day at 15:00 local.
  for (std::size_t i = 0; i < payables.size(); i += 2) {
    const auto at = core::local_midnight_utc(day_of(static_cast<int>(i / 2) - kDays + 1)) + std::chrono::hours(15);
    rows.push_back({payables[i], Decimal::from_int(10000), core::local_date(at), at, at});
  }
  db::insert_rows(s, "INSERT INTO supplier_payments (payable_id, amount, payment_date, created_at, updated_at) VALUES ",
                  "", rows);
  rows.clear();
  // Twelve monthly goals, labelled year-month with zero-padded months, each of 200,000,000.
  for (int m = 1; m <= 12; ++m)
    rows.push_back({ids.store, "2026-" + std::string(m < 10 ? "0" : "") + std::to_string(m), Decimal::from_int(200'000'000), now, now});
  db::insert_rows(s, "INSERT INTO business_goals (store_id, period_month, target_amount, created_at, updated_at) VALUES ",
                  "", rows);
  // This commit closes the first session, so each batch of sales below runs in a transaction of
  // its own.
  s.commit();

  // Sales and their lines, 10,000 sales a transaction.
  const char* kMethods[] = {"cash", "cash", "cash", "cash", "cash", "cash", "transfer", "transfer", "credit", "mixed"};
  std::int64_t refunds = 0;
  // Each batch writes exactly 10,000 sales, so kSales has to stay a multiple of 10,000.
  for (int first = 0; first < kSales; first += 10'000) {
    db::Session w(engine);
    std::vector<db::Params> sales;
    std::vector<std::vector<std::pair<int, Decimal>>> lines_of;  // (product index, quantity)
    std::vector<core::UtcTime> times;
    std::vector<Decimal> totals;
    for (int i = first; i < first + 10'000; ++i) {
      // Sale i falls on day i * 365 / 250000 (0..364), about 685 sales a day. For example, i =
      // 125000 gives day 182.
      const int day = static_cast<int>(static_cast<long long>(i) * kDays / kSales);
      // The time of day runs from 08:00:00 to 20:59:59 local: 8 hours plus (i * 7919) mod 46800
      // seconds, computed in long long.
      const int seconds = 8 * 3600 + static_cast<int>((static_cast<long long>(i) * 7919) % (13 * 3600));
      const auto at = core::local_midnight_utc(day_of(day - kDays + 1)) + std::chrono::seconds(seconds);
      std::vector<std::pair<int, Decimal>> lines;
      // Totals keep two decimals. Each line is rounded half away from zero to cents before it is
      // added, the same rounding the detail rows use below, so a sale's total equals the sum of
      // its lines.
      Decimal total(0, 2);
      // 2 to 6 lines per sale (2 + i % 5), each for a product drawn at random.
      for (int l = 0; l < 2 + i % 5; ++l) {
        const int p = static_cast<int>(random() % kProducts);
        // About one line in six sells half a unit (0.500 at scale 3); the rest sell 1 to 3 whole
        // units.
        const Decimal quantity =
            random() % 6 == 0 ? Decimal(500, 3) : Decimal::from_int(static_cast<std::int64_t>(1 + random() % 3));
        total += core::round_half_away_from_zero(quantity * price_of(p), 2);
        lines.emplace_back(p, quantity);
      }
      const std::string method = kMethods[i % 10];
      // Cash sales are received in full and mixed sales receive half the total rounded to cents.
      // Transfer and credit sales receive zero.
      const Decimal cash = method == "cash"    ? total
                           : method == "mixed" ? core::round_half_away_from_zero(total * Decimal(5, 1), 2)
                                               : Decimal(0, 2);
      // A customer is attached to the first three of every ten sales, all of them cash by
      // kMethods, and to every credit sale. The customer index is (i * 31) % 500.
      const bool with_customer = i % 10 < 3 || method == "credit";
      // Subtotal and total are equal, and the register is the one opened on the sale's day.
      sales.push_back({"bench-sale-" + std::to_string(i), ids.store, ids.users[i % kOperators],
                       with_customer ? std::optional<std::int64_t>(ids.customers[(i * 31) % kCustomers]) : std::nullopt,
                       ids.registers[day], total, total, method, cash, at, at});
      lines_of.push_back(std::move(lines));
      times.push_back(at);
      totals.push_back(total);
    }
    // The returned ids are taken to follow the order of `sales`, so sale_ids[k] pairs with
    // lines_of[k], times[k] and totals[k].
    const auto sale_ids = returned_ids(db::insert_rows(w,
                                                       "INSERT INTO sales (local_uuid, store_id, user_id, customer_id, "
                                                       "cash_register_id, subtotal, total, payment_method, cash_received, "
                                                       "created_at, updated_at) VALUES ",
                                                       " RETURNING id", sales));
    std::vector<db::Params> details;
    std::vector<Decimal> line_totals;
    for (std::size_t k = 0; k < sale_ids.size(); ++k) {
      for (const auto& [p, quantity] : lines_of[k]) {
        const Decimal line_total = core::round_half_away_from_zero(quantity * price_of(p), 2);
        details.push_back({sale_ids[k], ids.products[p], quantity, price_of(p), line_total, times[k], times[k]});
        line_totals.push_back(line_total);
      }
    }
    const auto detail_ids = returned_ids(db::insert_rows(w,
                                                         "INSERT INTO sale_details (sale_id, product_id, quantity, "
                                                         "unit_price, total, created_at, updated_at) VALUES ",
                                                         " RETURNING id", details));
    // Refunds: one sale in a hundred gives back its first line, one in two
    // hundred is refunded whole without line rows (older data).
    std::size_t detail = 0;
    for (std::size_t k = 0; k < sale_ids.size(); ++k) {
      const int i = first + static_cast<int>(k);
      const auto at = times[k] + std::chrono::minutes(20);
      // i % 100 == 7 refunds the first line, and i % 200 == 11 refunds the whole sale. Since 11
      // mod 100 is not 7, no sale gets both. That makes 2500 + 1250 = 3750 refunds in all.
      if (i % 100 == 7 || i % 200 == 11) {
        const bool partial = i % 100 == 7;
        const std::int64_t refund = *w.scalar_int(
            "INSERT INTO sale_refunds (sale_id, store_id, user_id, amount, reason, created_at, updated_at) VALUES (?, ?, "
            "?, ?, 'Devolucion', ?, ?) RETURNING id",
            {sale_ids[k], ids.store, ids.users[0], partial ? line_totals[detail] : totals[k], at, at});
        // Only a partial refund names its line in sale_refund_details. A whole refund keeps no
        // line rows.
        if (partial)
          w.execute("INSERT INTO sale_refund_details (refund_id, sale_detail_id) VALUES (?, ?)", {refund, detail_ids[detail]});
        ++refunds;
      }
      detail += lines_of[k].size();
    }
    w.commit();
  }
  std::printf("generated: %d sales, %lld refunds\n", kSales, static_cast<long long>(refunds));
  return ids;
}

// ---- The reference -------------------------------------------------------------

struct RefSale {
  // One sale as the reference holds it: total and cash at two decimals, and no customer for a
  // walk-in sale.
  std::int64_t id;
  core::UtcTime at;
  Decimal total, cash;
  std::string method;
  std::optional<std::int64_t> customer;
  std::string local;  // "%Y-%m-%d %H %w %W" of localtime_r
};
struct RefLine {
  // One sale line for the reference, with quantity at scale 3 and total at scale 2.
  std::int64_t sale_id, product_id;
  Decimal quantity, total;
};

// Works in whole seconds. localtime_r uses the process's TZ, so the layout gives date at 0-9, hour
// at 11-12, weekday (0 is Sunday) at 14 and Monday-based week at 16-17.
std::string local_text(core::UtcTime at) {
  const time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H %w %W", &parts);
  return text;
}

std::string ref_label(const std::string& period, const std::string& local) {
  // Weekly labels are the year, "-S" and the %W week, e.g. YYYY-S07. Monthly labels are
  // year-month, annual labels the year, and any other period the date.
  if (period == "weekly") return local.substr(0, 4) + "-S" + local.substr(16, 2);
  if (period == "monthly") return local.substr(0, 7);
  if (period == "annual") return local.substr(0, 4);
  return local.substr(0, 10);
}

// Prints a money value as Decimal text, or as raw JSON when it is not a decimal; used only in
// mismatch lines.
std::string text_of(const nlohmann::json& value) {
  const auto decimal = core::decimal_from_json(value);
  return decimal ? decimal->to_string() : value.dump();
}

// Every mismatch is counted, but only the first 19 are printed. The count decides main's exit
// status.
int mismatches = 0;
void check(bool same, const std::string& what) {
  if (!same) {
    ++mismatches;
    if (mismatches < 20) std::printf("  MISMATCH %s\n", what.c_str());
  }
}
void check_money(const nlohmann::json& value, const Decimal& expected, const std::string& what) {
  // Passes only when the JSON reads as a Decimal equal to expected. A null or non-money value
  // never matches.
  check(core::decimal_from_json(value) == expected, what + ": " + text_of(value) + " vs " + expected.to_string());
}

// Recomputes one period's dashboard figures from the in-memory sales and lines, then checks each
// one against the service's answer d.
void compare(const std::string& period, const nlohmann::json& d, const std::vector<RefSale>& sales,
             const std::vector<RefLine>& lines, const std::vector<std::int64_t>& stock_order,
             const std::shared_ptr<db::Engine>& engine, std::int64_t store) {
  // The window is half-open, [start, end) in local days, and it is turned into UTC instants at
  // local midnight.
  const auto window = services::period_window(period, core::local_today());
  const auto from = core::local_midnight_utc(window.start), to = core::local_midnight_utc(window.end);
  Decimal income(0, 2), cash(0, 2), customer_total(0, 2);
  std::int64_t tickets = 0, customer_sales = 0;
  // For each label: total, ticket count, and units sold.
  std::map<std::string, std::tuple<Decimal, std::int64_t, Decimal>> labels;
  std::map<std::string, std::pair<Decimal, std::int64_t>> payments;
  std::map<std::string, Decimal> weekdays, hours;
  std::map<std::int64_t, int> customers;
  std::unordered_map<std::int64_t, const RefSale*> in_window;
  for (const auto& sale : sales) {
    if (sale.at < from || sale.at >= to) continue;
    in_window[sale.id] = &sale;
    income += sale.total;
    cash += sale.cash;
    ++tickets;
    auto& label = labels[ref_label(period, sale.local)];
    std::get<0>(label) += sale.total;
    ++std::get<1>(label);
    // A sale with an empty method is counted under sin_definir, the name the answer is compared
    // with.
    auto& payment = payments[sale.method.empty() ? "sin_definir" : sale.method];
    payment.first += sale.total;
    ++payment.second;
    weekdays[sale.local.substr(14, 1)] += sale.total;
    hours[sale.local.substr(11, 2)] += sale.total;
    if (sale.customer) {
      ++customers[*sale.customer];
      ++customer_sales;
      customer_total += sale.total;
    }
  }
  // Units are summed at scale 3, since half units are 0.500, and are rounded to two places only
  // when compared.
  Decimal units(0, 3);
  std::unordered_map<std::int64_t, std::pair<Decimal, Decimal>> sold;
  // A line counts only when its sale is in the window, which in_window tells by id.
  for (const auto& line : lines) {
    const auto sale = in_window.find(line.sale_id);
    if (sale == in_window.end()) continue;
    units += line.quantity;
    std::get<2>(labels[ref_label(period, sale->second->local)]) += line.quantity;
    auto& product = sold[line.product_id];
    product.first += line.quantity;
    product.second += line.total;
  }
  const auto& s = d.at("summary");
  check_money(s.at("income"), income, period + " income");
  check(s.at("transactions") == tickets, period + " transactions");
  check_money(s.at("products_sold"), core::round_half_away_from_zero(units, 2), period + " products_sold");
  check_money(d.at("cash_stats").at("handled_cash"), cash, period + " handled_cash");
  check(d.at("sales_reports").size() == labels.size(), period + " report rows");
  auto row = d.at("sales_reports").begin();
  // labels is in ascending text order, which for these labels is oldest first. The answer's rows
  // are compared newest first, so labels is walked in reverse.
  for (auto it = labels.rbegin(); it != labels.rend() && row != d.at("sales_reports").end(); ++it, ++row) {
    check(row->at("label") == it->first, period + " label " + it->first);
    check_money(row->at("total"), std::get<0>(it->second), period + " total of " + it->first);
    check(row->at("tickets") == std::get<1>(it->second), period + " tickets of " + it->first);
    check_money(row->at("units"), core::round_half_away_from_zero(std::get<2>(it->second), 2), period + " units of " + it->first);
  }
  check(d.at("payments").size() == payments.size(), period + " payment rows");
  for (const auto& p : d.at("payments")) {
    // operator[] gives a zero entry for a method the reference never saw, so an extra method fails
    // on its total as well as on the row count.
    const auto& expected = payments[p.at("method").get<std::string>()];
    check_money(p.at("total"), expected.first, period + " payment " + p.at("method").get<std::string>());
    check(p.at("tickets") == expected.second, period + " payment tickets");
  }
  // The highest sum wins. On a tie the first key in map order, the lowest weekday digit or hour,
  // is kept. An empty window expects null.
  const auto best = [](const std::map<std::string, Decimal>& sums) -> nlohmann::json {
    if (sums.empty()) return nullptr;
    auto top = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
      if (it->second > top->second) top = it;
    return top->first;
  };
  check(d.at("best_day") == best(weekdays), period + " best_day");
  check(d.at("best_hour") == best(hours), period + " best_hour");
  // attended counts distinct customers, and recurrent counts customer sales after each customer's
  // first. For example, 3 sales of one customer and 1 of another give attended 2 and recurrent 2.
  check(d.at("customers").at("attended") == static_cast<std::int64_t>(customers.size()), period + " attended");
  check(d.at("customers").at("recurrent") == customer_sales - static_cast<std::int64_t>(customers.size()),
        period + " recurrent");
  // Rotation: the stock rows by sold quantity, ties in stock-row order.
  std::vector<std::int64_t> order = stock_order;
  // sold[a] adds a zero entry for an unsold product, so unsold products sort last. The stable sort
  // keeps stock-row order among equal rounded quantities.
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return core::round_half_away_from_zero(sold[a].first, 2) > core::round_half_away_from_zero(sold[b].first, 2);
  });
  const auto& most = d.at("most_rotation");
  // Only as many places as the answer lists are checked; main asks for 50.
  for (std::size_t i = 0; i < most.size(); ++i) {
    check(most[i].at("product_id") == order[i], period + " rotation place " + std::to_string(i));
    check_money(most[i].at("quantity"), core::round_half_away_from_zero(sold[order[i]].first, 2), period + " rotation quantity");
    check_money(most[i].at("total"), sold[order[i]].second, period + " rotation total");
  }
  // Paid expenses and losses of the window, read row by row.
  db::Session r(engine, db::Intent::kRead);
  Decimal expenses(0, 2), losses(0, 2);
  for (const auto& e : r.query("SELECT amount, expense_date, status FROM expenses WHERE store_id = ?", {store}))
    if (e.get_text(2) == "pagado" && e.get_date(1) >= window.start && e.get_date(1) < window.end)
      expenses += e.get_decimal(0, 2);
  for (const auto& l : r.query("SELECT amount, loss_date FROM business_losses WHERE store_id = ?", {store}))
    if (l.get_date(1) >= window.start && l.get_date(1) < window.end) losses += l.get_decimal(0, 2);
  check_money(s.at("expenses"), expenses, period + " expenses");
  check_money(s.at("losses"), losses, period + " losses");
}

// Works on a copy and needs at least one value. With an even count it returns the upper of the two
// middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace tikro::bench

int main(int argc, char** argv) {
  using namespace tikro;
  using namespace tikro::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDRESS [ROUNDS] [--reuse] [--from-sales]\n", argv[0]);
    return 2;
  }
  const std::string address = argv[1];
  // Each measurement below runs rounds + 1 times, with the first run as an untimed warm-up.
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  bool reuse = false, from_sales = false;
  // argv[2] is always read as ROUNDS, so the flags are only looked for from the third argument on.
  for (int i = 3; i < argc; ++i) {
    reuse = reuse || std::string(argv[i]) == "--reuse";
    from_sales = from_sales || std::string(argv[i]) == "--from-sales";
  }
  try {
    // Fixes the clock at local noon of kToday, so local_today and every period window fall on the
    // generated year.
    core::set_clock_for_tests(core::local_midnight_utc(kToday) + std::chrono::hours(12));
    db::EngineConfig config;
    config.database_url = address;
    config.key_material = "bench-key-material-0123456789abcdef";
    const bool sqlite = address.starts_with("sqlite:///");
    if (sqlite && !reuse) std::filesystem::remove(address.substr(10));
    auto engine = db::make_engine(config);
    {
      // A reused store from before the daily sums gets them here.
      const auto start = Clock::now();
      startup::create_db_and_tables(engine);
      std::printf("start-up upgrades in %.1f s\n", ms_since(start) / 1000);
    }
    std::int64_t store = 0;
    {
      db::Session s(engine, db::Intent::kRead);
      store = first_store(s);
      // Generation runs only when the store has no sales at all, so --reuse on a filled store
      // skips both the generation and the rebuild.
      const bool empty = s.scalar_int("SELECT COUNT(*) FROM sales").value_or(0) == 0;
      s.close();
      if (empty) {
        const auto start = Clock::now();
        generate(engine);
        std::printf("generated in %.1f s\n", ms_since(start) / 1000);
        // The generator writes sales as plain rows: their daily sums are
        // rebuilt as the start-up does for a store from before them.
        const auto rebuild = Clock::now();
        const double cpu0 = cpu_ms();
        db::Session w(engine);
        // Rebuilds the first store's daily sums inside w, which is committed right after.
        services::refresh_sales_summary(w, store);
        w.commit();
        std::printf("daily sums rebuilt in %.1f s (%.1f s CPU)\n", ms_since(rebuild) / 1000, (cpu_ms() - cpu0) / 1000);
      }
    }
    std::vector<RefSale> sales;
    std::vector<RefLine> lines;
    std::vector<std::int64_t> stock_order;
    {
      db::Session s(engine, db::Intent::kRead);
      // Each sale's local_text is computed once here, so compare reuses it for every period.
      s.query_each("SELECT id, created_at, total, cash_received, payment_method, customer_id FROM sales WHERE store_id = ?",
                   {store}, [&](const db::Row& row) {
                     const auto at = row.get_datetime(1);
                     sales.push_back({row.get_int(0), at, row.get_decimal(2, 2), row.get_decimal(3, 2), row.get_text(4),
                                      row.optional_int(5), local_text(at)});
                   });
      // Lines of every store are read. compare keeps only the lines whose sale is in its
      // in_window.
      s.query_each("SELECT d.sale_id, d.product_id, d.quantity, d.total FROM sale_details d", {},
                   [&](const db::Row& row) {
                     lines.push_back({row.get_int(0), row.get_int(1), row.get_decimal(2, 3), row.get_decimal(3, 2)});
                   });
      // Stock rows in id order, the tie order that the rotation check expects.
      for (const auto& row : s.query("SELECT product_id FROM inventory WHERE store_id = ? ORDER BY id", {store}))
        stock_order.push_back(row.get_int(0));
    }
    std::printf("store: %zu sales, %zu lines, %zu stock rows; %s; TZ=%s\n", sales.size(), lines.size(),
                stock_order.size(), sqlite ? "SQLite (SQLCipher)" : "PostgreSQL",
                std::getenv("TZ") ? std::getenv("TZ") : "(system)");
    // With --from-sales, the state's zone_key is replaced by a text that names no zone, and the
    // key read first is written back at the end.
    std::optional<std::string> zone_key;
    if (from_sales) {
      db::Session w(engine);
      // scalar_text yields no value when the store has no state row, and then nothing is restored
      // afterwards.
      zone_key = w.scalar_text("SELECT zone_key FROM sales_summary_state WHERE store_id = ?", {store});
      w.execute("UPDATE sales_summary_state SET zone_key = 'read-every-sale' WHERE store_id = ?", {store});
      w.commit();
    }
    std::printf("dashboard read from %s\n", from_sales ? "every sale and line" : "the daily sums");
    std::printf("%-15s %10s %10s %10s %10s\n", "period", "wall ms", "cpu ms", "wall min", "answer KB");
    // Read around the whole timed part, so the difference also covers warm-ups, serialisation and
    // the reference checks.
    const double proc_before = proc_stat_cpu_ms();
    double wall_total = 0;
    for (const auto period : services::kDashboardPeriods) {
      std::vector<double> walls, cpus;
      nlohmann::json answer;
      std::size_t bytes = 0;
      // After the loop, answer holds the last pass, which is the one compare checks.
      for (int r = 0; r <= rounds; ++r) {
        const double cpu0 = cpu_ms();
        const auto start = Clock::now();
        db::Session s(engine, db::Intent::kRead);
        services::DashboardQuery query;
        query.period = std::string(period);
        query.ranking_limit = 50;
        answer = services::BusinessFigures(s, store).dashboard(query);
        // The conversion to JSON text is inside the timed span, as it is for a request.
        bytes = core::dump_json(answer).size();
        s.close();
        if (r == 0) continue;  // warm-up
        walls.push_back(ms_since(start));
        cpus.push_back(cpu_ms() - cpu0);
        wall_total += walls.back();
      }
      std::printf("%-15s %10.1f %10.1f %10.1f %10.1f\n", std::string(period).c_str(), median(walls), median(cpus),
                  *std::min_element(walls.begin(), walls.end()), bytes / 1024.0);
      std::fflush(stdout);
      // compare runs after this period's timings have been taken, so it adds nothing to wall or
      // cpu.
      compare(std::string(period), answer, sales, lines, stock_order, engine, store);
    }
    {
      // With an operator filter the period's sales are read from the sales
      // themselves (timed only; the reference above is unfiltered).
      std::vector<double> walls, cpus;
      std::size_t bytes = 0;
      std::int64_t operator_id = 0;
      {
        db::Session s(engine, db::Intent::kRead);
        // The highest user id with sales in the store serves as the operator, or 0 when there are
        // no sales.
        operator_id = s.scalar_int("SELECT MAX(user_id) FROM sales WHERE store_id = ?", {store}).value_or(0);
      }
      for (int r = 0; r <= rounds; ++r) {
        const double cpu0 = cpu_ms();
        const auto start = Clock::now();
        db::Session s(engine, db::Intent::kRead);
        services::DashboardQuery query;
        query.period = "annual";
        query.ranking_limit = 50;
        query.operator_id = operator_id;
        bytes = core::dump_json(services::BusinessFigures(s, store).dashboard(query)).size();
        s.close();
        if (r == 0) continue;
        walls.push_back(ms_since(start));
        cpus.push_back(cpu_ms() - cpu0);
        wall_total += walls.back();
      }
      std::printf("%-15s %10.1f %10.1f %10.1f %10.1f\n", "annual+operator", median(walls), median(cpus),
                  *std::min_element(walls.begin(), walls.end()), bytes / 1024.0);
    }
    {
      std::vector<double> walls, cpus;
      std::size_t bytes = 0;
      for (int r = 0; r <= rounds; ++r) {
        const double cpu0 = cpu_ms();
        const auto start = Clock::now();
        db::Session s(engine, db::Intent::kRead);
        // Only the export's size in bytes is kept, for the KB column.
        bytes = services::accounting_csv(s, store).size();
        s.close();
        if (r == 0) continue;
        walls.push_back(ms_since(start));
        cpus.push_back(cpu_ms() - cpu0);
        wall_total += walls.back();
      }
      std::printf("%-15s %10.1f %10.1f %10.1f %10.1f\n", "export.csv", median(walls), median(cpus),
                  *std::min_element(walls.begin(), walls.end()), bytes / 1024.0);
    }
    std::printf("timed rounds: %.0f ms wall, %.0f ms CPU by /proc/self/stat (reference checks included in CPU)\n",
                wall_total, proc_stat_cpu_ms() - proc_before);
    std::printf("reference check: %s (%d mismatches)\n", mismatches == 0 ? "equal" : "DIFFERENT", mismatches);
    // Writes the original zone_key back only when --from-sales replaced it.
    if (zone_key) {
      db::Session w(engine);
      w.execute("UPDATE sales_summary_state SET zone_key = ? WHERE store_id = ?", {*zone_key, store});
      w.commit();
    }
    engine->dispose();
    // Exits 1 on any mismatch or exception, and 2 on a missing ADDRESS.
    return mismatches == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
}
