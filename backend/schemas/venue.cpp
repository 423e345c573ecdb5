/*
 * Declares the request records for the venue endpoints and turns checked Records into service
 * input structs, applying the rules across fields that single-field constraints cannot state. A
 * broken cross-field rule throws a ValidationError shaped as the standard 422 with loc ["body"]. A
 * Record must first be produced by checking it against the matching schema here, because reading a
 * field its schema did not declare is a logic_error. The second half writes response JSON by hand
 * through RecordText: one account writer is shared by the single, list and overview answers, and
 * nested arrays are appended into the value slot of their key.
 */
#include "backend/schemas/venue.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "backend/core/decimal_json.hpp"
#include "backend/core/money.hpp"
#include "backend/schemas/field_values.hpp"
#include "backend/schemas/record_text.hpp"

namespace tikro::schemas {
namespace {

// Most input records reject unknown fields and trim every string field before length checks, so "
// " fails a min_length of 1.
constexpr RecordOptions kStrictInput{.forbid_extra = true, .strip_whitespace = true};

const std::vector<std::string> kTableKinds{"billiards", "pool", "three_cushion", "free", "bolirana", "tejo"};
// The batch list leaves out "billiards", so a batch of that kind is refused as an enum problem.
const std::vector<std::string> kBatchTableKinds{"pool", "three_cushion", "free", "bolirana", "tejo"};
const std::vector<std::string> kAccountActions{"pause", "resume", "games", "add", "remove", "cancel", "transfer"};

// Billing is optional and falls back to time billing when the body omits it.
FieldRule billing_field() {
  return enum_field("billing", {std::string(services::kBillingTime), std::string(services::kBillingGame),
                                std::string(services::kBillingConsumption)})
      .optional(std::string(services::kBillingTime));
}

// The rate may be omitted and then reads as 0, which checked_rate refuses unless billing is
// consumption. Omitting the rate therefore works only for consumption tables.
FieldRule rate_field() { return decimal_field("rate").ge("0").le("100000000").decimal_places(2).optional(0); }

// A rule across the fields of a record, broken: the standard 422.
[[noreturn]] void value_error(const Record& record, std::string_view text) {
  throw ValidationError({ValidationIssue{"value_error",
                                         nlohmann::json::array({"body"}),
                                         "Value error, " + std::string(text),
                                         record.values(),
                                         {{"error", nlohmann::json::object()}}}});
}

// The rule across billing and rate: a table billed by time or games needs a
// rate; one billed by consumption has none.
core::Decimal checked_rate(const Record& record) {
  // Consumption billing yields a zero rate at money scale whatever rate was sent; a nonzero rate
  // is ignored rather than refused.
  if (record.string("billing") == services::kBillingConsumption) return core::Decimal(0, core::kMoneyScale);
  const core::Decimal rate = record.decimal("rate");
  // For example, billing "time" with no rate gives the default 0 and throws here.
  if (rate.is_zero()) value_error(record, services::kVenueRateRequired);
  return rate;
}

const auto kBundleComponent = std::make_shared<const RecordSchema>(
    "Component", std::vector<FieldRule>{int_field("product_id").gt("0"), int_field("quantity").ge("1").le("10000")},
    kStrictInput);

const auto kRoundItem = std::make_shared<const RecordSchema>(
    "RoundItem",
    std::vector<FieldRule>{enum_field("kind", {std::string(services::kRoundItemProduct),
                                               std::string(services::kRoundItemBundle)}),
                           int_field("source_id").gt("0"), int_field("quantity").ge("1").le("10000")},
    kStrictInput);

// At this level "quantities" accepts any JSON object. Its keys and unit counts are checked
// afterwards in venue_split_input, which the schema format cannot express.
const auto kSplitPerson = std::make_shared<const RecordSchema>(
    "SplitPerson",
    std::vector<FieldRule>{
        string_field("name").min_length(1).max_length(80),
        enum_field("payment_method", {"cash", "transfer"}).optional("cash"),
        object_field("quantities").optional(nlohmann::json::object()),
        money_field("cash_tendered").ge("0").le("100000000000").nullable().optional(),
        money_field("expected_amount").ge("0").nullable().optional(),
    },
    kStrictInput);

const auto kSplitInput = std::make_shared<const RecordSchema>(
    "SplitInput",
    std::vector<FieldRule>{
        enum_field("mode", {std::string(services::kSplitEqual), std::string(services::kSplitItems)}),
        array_field("people", object_field("item").record(kSplitPerson)).min_length(2).max_length(20),
    },
    kStrictInput);

// These limits are enforced in code rather than in schemas. They cover the summed quantity of
// merged round items, the keys in one person's quantities, a key's length in bytes
// (std::string::size, not code points), and the units per key.
constexpr std::size_t kMaxRoundItemQuantity = 10000;
constexpr std::size_t kMaxSplitQuantities = 500;
constexpr std::size_t kMaxChargeKeyLength = 80;
constexpr std::int64_t kMaxSplitUnits = 100000;

// The canonical lowercase text of a UUID written with or without hyphens.
std::string canonical_uuid(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.size() == 32) {
    text = text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
           text.substr(20);
  }
  return text;
}

}  // namespace

// Kind defaults to "pool" and is_active to true. The name counts 1 to 80 code points after
// trimming.
const RecordSchema kVenueTableInput{"TableInput",
                                    {
                                        billing_field(),
                                        rate_field(),
                                        string_field("name").min_length(1).max_length(80),
                                        enum_field("kind", kTableKinds).optional("pool"),
                                        bool_field("is_active").optional(true),
                                    },
                                    kStrictInput};

// Unlike the single-table record, kind has no default here, and count allows 1 to 50 tables per
// request.
const RecordSchema kVenueTableBatchInput{"TableBatchInput",
                                         {
                                             billing_field(),
                                             rate_field(),
                                             enum_field("kind", kBatchTableKinds),
                                             int_field("count").ge("1").le("50"),
                                         },
                                         kStrictInput};

const RecordSchema kVenueOpenAccount{"OpenAccount", {string_field("label").max_length(100).optional("")},
                                     kStrictInput};

// The three id fields default to null when absent; games defaults to 0 and quantity to 1.
const RecordSchema kVenueAccountChange{"AccountChange",
                                       {
                                           int_field("revision").ge("1"),
                                           enum_field("action", kAccountActions),
                                           int_field("destination_id").gt("0").nullable().optional(),
                                           int_field("games").ge("0").le("10000").optional(0),
                                           int_field("product_id").gt("0").nullable().optional(),
                                           int_field("line_id").gt("0").nullable().optional(),
                                           int_field("quantity").ge("1").le("100000").optional(1),
                                       },
                                       kStrictInput};

// Price and discount default to "0", and discount must stay below 100. The validity dates may be
// absent or null.
const RecordSchema kVenueBundleInput{
    "BundleInput",
    {
        string_field("name").min_length(1).max_length(100),
        string_field("description").max_length(500).optional(""),
        int_field("image_product_id").gt("0").nullable().optional(),
        array_field("components", object_field("item").record(kBundleComponent)).min_length(1).max_length(50),
        enum_field("pricing", {"sum", "fixed", "percentage"}).optional("sum"),
        money_field("price").ge("0").le("100000000").optional("0"),
        money_field("discount").ge("0").lt("100").optional("0"),
        bool_field("available").optional(true),
        date_field("starts_on").nullable().optional(),
        date_field("ends_on").nullable().optional(),
    },
    kStrictInput};

// The request_id pattern must match the whole text, so each alternative admits exactly one layout:
// hyphenated or 32 bare hex digits.
const RecordSchema kVenueRoundInput{
    "RoundInput",
    {
        int_field("revision").ge("1"),
        string_field("request_id").pattern(
            "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|[0-9A-Fa-f]{32}"),
        int_field("source_id").gt("0").nullable().optional(),
        array_field("items", object_field("item").record(kRoundItem)).min_length(1).max_length(50),
    },
    kStrictInput};

// The 3-character minimum applies only to a sent reason; the default is not re-checked.
const RecordSchema kVenueRoundCancel{
    "RoundCancel",
    {int_field("revision").ge("1"),
     string_field("reason").min_length(3).max_length(300).optional(std::string(services::kDefaultRoundCancelReason))},
    kStrictInput};

const RecordSchema kVenueSplitPreviewInput{
    "SplitPreviewInput", {int_field("revision").ge("1"), object_field("split").record(kSplitInput)}, kStrictInput};

const RecordSchema kVenueAccountPayment{
    "AccountPayment",
    {
        int_field("revision").ge("1"),
        int_field("cash_register_id").gt("0"),
        enum_field("payment_method", {"cash", "transfer", "mixed"}).optional("cash"),
        money_field("cash_received").ge("0").optional("0"),
        money_field("transfer_received").ge("0").optional("0"),
        money_field("cash_tendered").ge("0").nullable().optional(),
        money_field("expected_total").ge("0"),
        object_field("split").record(kSplitInput).nullable().optional(),
    },
    kStrictInput};

// This record uses default options, so unknown query parameters are ignored. Only "q" is trimmed.
const RecordSchema kVenueProductQuery{"VenueProductQuery", {string_field("q").trim().max_length(100).optional("")}};

services::TableInput venue_table_input(const Record& record) {
  services::TableInput input;
  // checked_rate runs first, so the billing/rate error is thrown before any field is copied.
  input.rate = checked_rate(record);
  input.billing = record.string("billing");
  input.name = record.string("name");
  input.kind = record.string("kind");
  input.is_active = record.boolean("is_active");
  return input;
}

services::TableBatchInput venue_table_batch_input(const Record& record) {
  services::TableBatchInput input;
  input.rate = checked_rate(record);
  input.billing = record.string("billing");
  input.kind = record.string("kind");
  input.count = record.integer("count");
  return input;
}

// Values are copied as normalised. The optional ids come out empty when the body sent null or left
// them out.
services::AccountChange venue_account_change(const Record& record) {
  services::AccountChange change;
  change.revision = record.integer("revision");
  change.action = record.string("action");
  change.destination_id = record.optional_integer("destination_id");
  change.games = record.integer("games");
  change.product_id = record.optional_integer("product_id");
  change.line_id = record.optional_integer("line_id");
  change.quantity = record.integer("quantity");
  return change;
}

services::BundleInput venue_bundle_input(const Record& record) {
  services::BundleInput input;
  input.name = record.string("name");
  input.description = record.string("description");
  input.image_product_id = record.optional_integer("image_product_id");
  // The set detects a product listed twice. Two components with product_id 7 make the second
  // insert fail, and the whole body is refused rather than merged.
  std::set<std::int64_t> seen;
  for (const Record& component : record.records("components")) {
    input.components.push_back({component.integer("product_id"), component.integer("quantity")});
    if (!seen.insert(input.components.back().product_id).second) value_error(record, services::kBundleRepeatedComponent);
  }
  input.pricing = record.string("pricing");
  input.price = record.decimal("price");
  input.discount = record.decimal("discount");
  // Fixed pricing needs a nonzero price; other pricing modes accept the default 0.
  if (input.pricing == "fixed" && input.price.is_zero()) value_error(record, services::kBundleFixedPriceRequired);
  input.available = record.boolean("available");
  input.starts_on = optional_record_date(record, "starts_on");
  input.ends_on = optional_record_date(record, "ends_on");
  // The check runs only when both dates are present. Equal dates are allowed, while a start after
  // the end is refused.
  if (input.starts_on && input.ends_on && *input.starts_on > *input.ends_on) {
    value_error(record, services::kBundleWrongValidity);
  }
  return input;
}

services::RoundInput venue_round_input(const Record& record) {
  services::RoundInput input;
  input.revision = record.integer("revision");
  // Stored in canonical form so a hyphenated and a bare spelling of one id compare equal
  // downstream.
  input.request_id = canonical_uuid(record.string("request_id"));
  input.source_id = record.optional_integer("source_id");
  // Items with the same kind and source_id are merged, keeping the position of the first
  // occurrence. At most 50 items of at most 10000 each bound the sum at 500000, so int64 cannot
  // overflow.
  for (const Record& item : record.records("items")) {
    services::RoundItemInput entry{item.string("kind"), item.integer("source_id"), item.integer("quantity")};
    auto same = std::find_if(input.items.begin(), input.items.end(), [&](const services::RoundItemInput& earlier) {
      return earlier.kind == entry.kind && earlier.source_id == entry.source_id;
    });
    if (same == input.items.end()) {
      input.items.push_back(std::move(entry));
    } else {
      same->quantity += entry.quantity;
      // The merged quantity must still respect the per-item cap. Product #3 sent twice as 6000 and
      // 5000 sums to 11000 and throws, whereas 6000 and 4000 sum to exactly 10000 and pass.
      if (same->quantity > static_cast<std::int64_t>(kMaxRoundItemQuantity)) {
        value_error(record, "Cantidad de " + same->kind + " #" + std::to_string(same->source_id) +
                                " por encima de " + std::to_string(kMaxRoundItemQuantity) + ".");
      }
    }
  }
  return input;
}

services::RoundCancel venue_round_cancel(const Record& record) {
  return services::RoundCancel{record.integer("revision"), record.string("reason")};
}

// Problems found here report the split record's own values as input, still with loc ["body"], even
// when the split is nested in a payment.
services::SplitInput venue_split_input(const Record& record) {
  services::SplitInput split;
  split.mode = record.string("mode");
  for (const Record& person : record.records("people")) {
    services::SplitPerson entry;
    entry.name = person.string("name");
    entry.payment_method = person.string("payment_method");
    entry.quantities = person.value("quantities");
    // More than 500 keys in one person's quantities is refused before any key is examined.
    if (entry.quantities.size() > kMaxSplitQuantities) value_error(record, services::kSplitQuantitiesRefused);
    for (const auto& [key, units] : entry.quantities.items()) {
      // Each key must be at most 80 bytes, and each value a JSON integer from 0 to 100000. A float
      // such as 2.0 fails is_number_integer and is refused.
      if (key.size() > kMaxChargeKeyLength || !units.is_number_integer() || units.get<std::int64_t>() < 0 ||
          units.get<std::int64_t>() > kMaxSplitUnits) {
        value_error(record, services::kSplitQuantitiesRefused);
      }
    }
    entry.cash_tendered = person.optional_decimal("cash_tendered");
    entry.expected_amount = person.optional_decimal("expected_amount");
    split.people.push_back(std::move(entry));
  }
  return split;
}

services::AccountPayment venue_account_payment(const Record& record) {
  services::AccountPayment payment;
  payment.revision = record.integer("revision");
  payment.cash_register_id = record.integer("cash_register_id");
  payment.payment_method = record.string("payment_method");
  payment.cash_received = record.decimal("cash_received");
  payment.transfer_received = record.decimal("transfer_received");
  payment.cash_tendered = record.optional_decimal("cash_tendered");
  payment.expected_total = record.decimal("expected_total");
  // An absent split takes its null default, so is_null covers both the absent and the
  // explicit-null case.
  if (!record.is_null("split")) payment.split = venue_split_input(record.record("split"));
  return payment;
}

namespace {

// Appends one account object to out with its keys in a fixed order. split_payment and rounds are
// dumped as ready JSON with invalid UTF-8 replaced. Segments and lines are built as arrays inside
// their key's value slot, each element a nested RecordText writing into that same string. A comma
// goes before every element except the first.
void write_account_record(std::string& out, const services::AccountRecord& record) {
  const services::TableAccount& a = record.account;
  const services::AccountQuote& q = record.quote;
  RecordText account(out);
  account.begin();
  account.integer("id", a.id);
  account.integer("table_id", a.table_id);
  account.text("table_name", std::string_view(a.table_name));
  account.value("split_payment") += core::dump_json(record.split_payment, core::JsonUtf8Handling::replace);
  account.text("label", std::string_view(a.label));
  account.text("billing", std::string_view(a.billing));
  account.number("rate", a.rate);
  account.text("status", std::string_view(a.status));
  account.integer("revision", a.revision);
  account.boolean("running", a.running_since.has_value());
  account.integer("games", a.games);
  account.integer("sale_id", a.sale_id);
  account.integer("elapsed_seconds", q.elapsed_seconds);
  account.integer("billed_minutes", q.billed_minutes);
  account.number("service_total", q.service_total);
  account.number("products_total", q.products_total);
  account.number("discount_total", q.discount_total);
  account.number("total", q.total);
  account.value("rounds") += core::dump_json(record.rounds, core::JsonUtf8Handling::replace);
  // value() yields the string the raw value text is appended to, so the array must be closed with
  // ']' before the next key is written.
  std::string& segments = account.value("segments");
  segments += '[';
  for (std::size_t i = 0; i < record.segments.size(); ++i) {
    const services::AccountSegment& s = record.segments[i];
    if (i > 0) segments += ',';
    RecordText segment(segments);
    segment.begin();
    segment.integer("id", s.id);
    segment.text("table_name", std::string_view(s.table_name));
    segment.text("billing", std::string_view(s.billing));
    segment.number("rate", s.rate);
    segment.integer("elapsed_seconds", s.elapsed_seconds);
    segment.integer("games", s.games);
    segment.number("amount", s.amount);
    // Both timestamps are written as ISO text through core::format_iso.
    segment.text("started_at", std::string_view(core::format_iso(s.started_at)));
    segment.text("ended_at", std::string_view(core::format_iso(s.ended_at)));
    segment.end();
  }
  segments += ']';
  std::string& lines = account.value("lines");
  lines += '[';
  for (std::size_t i = 0; i < record.lines.size(); ++i) {
    const services::AccountLineView& l = record.lines[i];
    if (i > 0) lines += ',';
    RecordText line(lines);
    line.begin();
    line.integer("id", l.line.id);
    line.text("name", std::string_view(l.line.name));
    line.number("quantity", l.line.quantity);
    line.text("unit", std::string_view(l.line.unit));
    line.number("unit_price", l.unit_price);
    line.number("total", l.total);
    line.end();
  }
  lines += ']';
  account.end();
}

}  // namespace

std::string account_record_text(const services::AccountRecord& record) {
  std::string out;
  write_account_record(out, record);
  return out;
}

// The records are joined into a JSON array, with a comma only between elements; an empty vector
// yields "[]".
std::string account_records_text(const std::vector<services::AccountRecord>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    write_account_record(out, records[i]);
  }
  return out + "]";
}

std::string venue_overview_text(const services::VenueOverview& overview) {
  std::string out;
  // Reserves about 1 KiB plus 2 KiB per table, sized for the nested account objects, to limit
  // regrowth.
  out.reserve(1024 + overview.tables.size() * 2048);
  RecordText answer(out);
  answer.begin();
  std::string& tables = answer.value("tables");
  tables += '[';
  for (std::size_t i = 0; i < overview.tables.size(); ++i) {
    const services::VenueTable& t = overview.tables[i].table;
    if (i > 0) tables += ',';
    RecordText table(tables);
    table.begin();
    table.integer("id", t.id);
    table.text("name", std::string_view(t.name));
    table.text("kind", std::string_view(t.kind));
    table.text("billing", std::string_view(t.billing));
    table.number("rate", t.rate);
    table.boolean("is_active", t.is_active);
    // A table with an account embeds the full account object through the shared writer; otherwise
    // "account" is written as null.
    if (overview.tables[i].account) {
      write_account_record(table.value("account"), *overview.tables[i].account);
    } else {
      table.null("account");
    }
    table.end();
  }
  tables += ']';
  // Registers carry only id and name, in the order the overview lists them.
  std::string& registers = answer.value("registers");
  registers += '[';
  for (std::size_t i = 0; i < overview.registers.size(); ++i) {
    if (i > 0) registers += ',';
    RecordText entry(registers);
    entry.begin();
    entry.integer("id", overview.registers[i].id);
    entry.text("name", std::string_view(overview.registers[i].name));
    entry.end();
  }
  registers += ']';
  answer.end();
  return out;
}

// Writes a bare JSON array of product objects, joined like the account list.
std::string venue_products_text(const std::vector<services::VenueProduct>& products) {
  std::string out = "[";
  for (std::size_t i = 0; i < products.size(); ++i) {
    const services::VenueProduct& p = products[i];
    if (i > 0) out += ',';
    RecordText product(out);
    product.begin();
    product.integer("id", p.id);
    product.text("name", std::string_view(p.name));
    product.text("sku", std::string_view(p.sku));
    product.text("barcode", p.barcode);
    product.text("unit", std::string_view(p.unit));
    product.number("stock", p.stock);
    product.number("price", p.price);
    product.end();
  }
  return out + "]";
}

}  // namespace tikro::schemas
