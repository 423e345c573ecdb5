#include "backend/schemas/venue.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/core/money.hpp"
#include "backend/schemas/record_text.hpp"

namespace tikro::schemas {
namespace {

constexpr RecordOptions kStrictInput{.forbid_extra = true, .strip_whitespace = true};

const std::vector<std::string> kTableKinds{"billiards", "pool", "three_cushion", "free", "bolirana", "tejo"};
const std::vector<std::string> kBatchTableKinds{"pool", "three_cushion", "free", "bolirana", "tejo"};
const std::vector<std::string> kAccountActions{"pause", "resume", "games", "add", "remove", "cancel", "transfer"};

FieldRule billing_field() {
  return enum_field("billing", {std::string(services::kBillingTime), std::string(services::kBillingGame),
                                std::string(services::kBillingConsumption)})
      .optional(std::string(services::kBillingTime));
}

FieldRule rate_field() { return decimal_field("rate").ge("0").le("100000000").decimal_places(2).optional(0); }

// The rule across billing and rate: a table billed by time or games needs a
// rate; one billed by consumption has none.
core::Decimal checked_rate(const Record& record) {
  if (record.string("billing") == services::kBillingConsumption) return core::Decimal(0, core::kMoneyScale);
  const core::Decimal rate = record.decimal("rate");
  if (rate.is_zero()) {
    throw ValidationError({ValidationIssue{"value_error",
                                           nlohmann::json::array({"body"}),
                                           "Value error, " + std::string(services::kVenueRateRequired),
                                           record.values(),
                                           {{"error", nlohmann::json::object()}}}});
  }
  return rate;
}

}  // namespace

const RecordSchema kVenueTableInput{"TableInput",
                                    {
                                        billing_field(),
                                        rate_field(),
                                        string_field("name").min_length(1).max_length(80),
                                        enum_field("kind", kTableKinds).optional("pool"),
                                        bool_field("is_active").optional(true),
                                    },
                                    kStrictInput};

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

const RecordSchema kVenueProductQuery{"VenueProductQuery", {string_field("q").trim().max_length(100).optional("")}};

services::TableInput venue_table_input(const Record& record) {
  services::TableInput input;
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

namespace {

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
    if (overview.tables[i].account) {
      write_account_record(table.value("account"), *overview.tables[i].account);
    } else {
      table.null("account");
    }
    table.end();
  }
  tables += ']';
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
