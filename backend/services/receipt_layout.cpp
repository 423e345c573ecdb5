/*
 * Lays out a receipt once, as an ordered list of typed texts (receipt_texts), and renders that
 * list as plain lines for a PDF and as a standalone HTML page. The ESC/POS writer walks the same
 * list. Each renderer switches on ReceiptPart and decides by itself how a part looks, so a new
 * part added to receipt_texts needs handling in each of them. The column helpers pad and cut by
 * code points, so accented names keep the same width as plain ones.
 */
#include "backend/services/receipt_layout.hpp"

#include <string_view>

#include "backend/core/ascii.hpp"
#include "backend/core/pdf_document.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::services {
namespace {

constexpr std::string_view kColumnHeader = "Producto        Cant.       Total";
// Empty entries are deliberate blank lines: the PDF prints them as empty lines and the HTML as two
// line breaks in a row.
constexpr std::string_view kLegalNotice[] = {"DOCUMENTO INFORMATIVO", "", "NO CONSTITUYE FACTURA DE VENTA",
                                                    "NI DOCUMENTO EQUIVALENTE.", "",
                                                    "NO ES VALIDO COMO SOPORTE FISCAL."};
constexpr std::string_view kGeneratedBy = "Generado por TIKRO Brio";

// Blanks on the left up to `width` code points; a longer text stays whole.
std::string pad_left(std::string_view text, std::size_t width) {
  // Unlike receipt_column_right, this never cuts, so an amount wider than the column comes back
  // unchanged and the line grows.
  const std::size_t length = core::utf8_length(text);
  return std::string(length < width ? width - length : 0, ' ') + std::string(text);
}

// Replaces the five characters that could end an element or an attribute value, so store and
// product text shows as text rather than being read as markup.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view kStyle = R"css(
@page { size: 80mm auto; margin: 3mm; }
* { box-sizing: border-box; }
body { margin: 0; background: #e6ebf2; color: #111; }
.toolbar { position: sticky; top: 0; z-index: 1; display: flex; align-items: center; justify-content: space-between;
  gap: 8px; padding: 8px 12px; background: #1f2937; color: #fff; font: 14px system-ui, sans-serif; }
.toolbar button { margin-left: 6px; padding: 6px 12px; border: 0; border-radius: 4px; background: #fff; color: #1f2937;
  font: inherit; cursor: pointer; }
.toolbar button:focus-visible { outline: 2px solid #93c5fd; outline-offset: 2px; }
.receipt { width: 80mm; max-width: 340px; margin: 16px auto; padding: 4mm; background: #fff;
  box-shadow: 0 2px 10px rgba(0, 0, 0, 0.2); font: 12px/1.35 "DejaVu Sans Mono", "Courier New", monospace; }
.receipt h1 { margin: 0 0 4px; font-size: 14px; text-align: center; text-transform: uppercase; }
.receipt p { margin: 2px 0; }
.center { text-align: center; }
.slogan { font-weight: bold; text-align: center; }
.number { font-weight: bold; }
.rule { border: 0; border-top: 1px dashed #777; margin: 6px 0; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 2px 0; vertical-align: top; border-bottom: 1px dashed #bbb; }
.name { text-align: left; }
.qty, .amount { text-align: right; white-space: nowrap; padding-left: 4px; }
.discount { display: block; font-size: 10px; color: #777; }
.total { font-size: 14px; font-weight: bold; text-align: right; }
.notice { margin: 8px 0; padding: 4px 0; border-top: 2px solid #000; border-bottom: 2px solid #000;
  font-weight: bold; text-align: center; }
@media print {
  .toolbar { display: none; }
  body { background: none; }
  .receipt { width: 100%; max-width: none; margin: 0; padding: 0; box-shadow: none; }
}
)css";

constexpr std::string_view kAutoprintScript =
    "<script>window.addEventListener(\"load\", function () { setTimeout(function () { window.print(); }, 350); });"
    "</script>\n";

}  // namespace

std::string receipt_column_left(std::string_view text, std::size_t width) {
  // The width is counted in code points: "Café" is 5 bytes but 4 code points, so at width 5 it
  // gets one blank.
  std::string out = core::utf8_prefix(text, width);
  // out is cut to width first, so width minus its length never goes below zero.
  out.append(width - core::utf8_length(out), ' ');
  return out;
}
std::string receipt_column_right(std::string_view text, std::size_t width) {
  std::string cut = core::utf8_prefix(text, width);
  return std::string(width - core::utf8_length(cut), ' ') + cut;
}

std::vector<ReceiptText> receipt_texts(const Receipt& r) {
  using P = ReceiptPart;
  // A missing code and an empty one both give kReceiptNoTaxId here.
  const std::string tax_id = r.store_code && !r.store_code->empty() ? *r.store_code : std::string(kReceiptNoTaxId);
  std::vector<ReceiptText> texts = {{P::store_name, r.store_name},
                                    {P::slogan, r.slogan},
                                    {P::tax_id, "NIT: " + tax_id},
                                    {P::address, r.address},
                                    {P::phone, r.phone},
                                    {P::rule, ""},
                                    {P::sale_heading, "COMPROBANTE INFORMATIVO DE OPERACION"},
                                    {P::sale_number, "No. " + r.number},
                                    {P::date, r.date},
                                    {P::rule, ""},
                                    {P::column_header, ""}};
  // Each item keeps a pointer into r.lines, so the returned list is only usable while r is alive
  // and unchanged.
  for (const ReceiptLine& line : r.lines) texts.push_back({P::item, line.product_name, "", &line});
  texts.push_back({P::rule, ""});
  // Discount total and reason are always listed, even when empty. Tax base and IVA are listed only
  // when both are set.
  texts.push_back({P::summary, r.discount_total, "Descuento total"});
  texts.push_back({P::summary, r.discount_reason, "Motivo"});
  if (r.tax_base && r.tax) {
    texts.push_back({P::summary, *r.tax_base, "Base IVA"});
    texts.push_back({P::summary, *r.tax, "IVA"});
  }
  texts.push_back({P::total, r.total, "TOTAL"});
  texts.push_back({P::gap, ""});
  texts.push_back({P::payment, r.payment_label, "Pago"});
  texts.push_back({P::gap, ""});
  texts.push_back({P::notice_rule, ""});
  // The notice lines sit between two notice_rule entries, which receipt_html uses to open and
  // close its box.
  for (std::string_view notice : kLegalNotice) texts.push_back({P::notice, std::string(notice)});
  texts.push_back({P::notice_rule, ""});
  texts.push_back({P::gap, ""});
  texts.push_back({P::closing, r.closing_message});
  texts.push_back({P::generated_by, std::string(kGeneratedBy)});
  return texts;
}

std::vector<std::string> receipt_pdf_lines(const Receipt& r) {
  std::vector<std::string> lines;
  for (const ReceiptText& t : receipt_texts(r)) {
    switch (t.part) {
      // The PDF keeps a stored empty code as it is; only a missing store
      // prints "Sin dato".
      case ReceiptPart::tax_id: lines.push_back("NIT: " + r.store_code.value_or(std::string(kReceiptNoTaxId))); break;
      case ReceiptPart::rule:
      case ReceiptPart::gap: lines.emplace_back(); break;
      // Only the PDF puts a "Fecha: " label before the date.
      case ReceiptPart::date: lines.push_back("Fecha: " + t.text); break;
      case ReceiptPart::column_header: lines.emplace_back(kColumnHeader); break;
      case ReceiptPart::item: {
        const ReceiptLine& line = *t.line;
        // The columns are 14 for the name and 8 for the quantity, and the amount is at least 12.
        // For example, "Arroz" becomes "Arroz" followed by nine blanks.
        std::string text = receipt_column_left(line.product_name, 14) + " " + receipt_column_right(line.quantity_label, 8) + " " +
                           pad_left(line.amount, 12);
        if (line.discount) text += "  Desc. " + *line.discount;
        lines.push_back(std::move(text));
        break;
      }
      // Summary labels are upper-cased only in the PDF, so "Base IVA" prints as "BASE IVA".
      case ReceiptPart::summary: lines.push_back(core::ascii_upper(t.label) + ": " + t.text); break;
      case ReceiptPart::total:
      case ReceiptPart::payment: lines.push_back(t.label + ": " + t.text); break;
      // 32 '=' characters mark the edges of the legal notice.
      case ReceiptPart::notice_rule: lines.emplace_back(32, '='); break;
      // Store name, slogan, address, phone, sale heading and number, notice, closing and
      // generated-by print as their bare text. An empty one gives an empty line.
      default: lines.push_back(t.text);
    }
  }
  return lines;
}

std::string receipt_pdf(const Receipt& receipt) { return core::pdf_document(receipt_pdf_lines(receipt)); }

std::string receipt_pdf_file_name(std::int64_t sale_id) {
  return "comprobante-tikro-" + std::to_string(sale_id) + ".pdf";
}

std::string receipt_html(const Receipt& r, bool autoprint) {
  std::string html;
  // The size is an estimate: a fixed part for the head, style and toolbar, plus room per item row.
  html.reserve(4096 + 256 * r.lines.size());
  html += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>Comprobante " + r.number + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  html += "<div class=\"toolbar\"><span>Comprobante informativo " + r.number +
          "</span><span><button type=\"button\" onclick=\"window.print()\">Imprimir</button>"
          "<button type=\"button\" onclick=\"window.close()\">Cerrar</button></span></div>\n";
  // Holds whatever closing tags the next rule must emit: the header after the store block, the
  // table after the items.
  std::string open_block;  // closes the header or the table at the next rule
  bool in_notice = false;
  bool first_notice_line = true;
  for (const ReceiptText& t : receipt_texts(r)) {
    switch (t.part) {
      case ReceiptPart::store_name:
        html += "<main class=\"receipt\">\n<header class=\"center\">\n<h1>" + escaped(t.text) + "</h1>\n";
        open_block = "</header>\n";
        break;
      case ReceiptPart::slogan:
        if (!t.text.empty()) html += "<p class=\"slogan\">" + escaped(t.text) + "</p>\n";
        break;
      case ReceiptPart::rule:
        // Tracing the three rules: the first closes the header, the second finds nothing open and
        // adds only the line, and the third closes the item table.
        html += open_block + "<hr class=\"rule\">\n";
        open_block.clear();
        break;
      // Heading and number share one paragraph, joined by a line break.
      case ReceiptPart::sale_heading: html += "<p class=\"number center\">" + t.text + "<br>"; break;
      case ReceiptPart::sale_number: html += t.text + "</p>\n"; break;
      case ReceiptPart::date: html += "<p class=\"center\">" + escaped(t.text) + "</p>\n"; break;
      case ReceiptPart::column_header:
        html += "<table>\n<thead><tr><th class=\"name\">Producto</th><th class=\"qty\">Cant.</th>"
                "<th class=\"amount\">Total</th></tr></thead>\n<tbody>\n";
        open_block = "</tbody>\n</table>\n";
        break;
      case ReceiptPart::item: {
        const ReceiptLine& line = *t.line;
        html += "<tr><td class=\"name\">" + escaped(line.product_name) + "</td><td class=\"qty\">" +
                escaped(line.quantity_label) + "</td><td class=\"amount\">" + escaped(line.amount);
        if (line.discount) html += "<span class=\"discount\">Desc. " + escaped(*line.discount) + "</span>";
        html += "</td></tr>\n";
        break;
      }
      case ReceiptPart::summary:
      case ReceiptPart::payment: html += "<p>" + t.label + ": " + escaped(t.text) + "</p>\n"; break;
      case ReceiptPart::total: html += "<p class=\"total\">" + t.label + ": " + escaped(t.text) + "</p>\n"; break;
      // Gaps add nothing to the HTML.
      case ReceiptPart::gap: break;
      case ReceiptPart::notice_rule:
        // The first notice_rule opens the box and the second closes it. This depends on
        // receipt_texts emitting exactly two of them, in pairs.
        html += in_notice ? "</div>\n" : "<div class=\"notice\">";
        in_notice = !in_notice;
        break;
      case ReceiptPart::notice:
        // Breaks go between notice lines and never before the first, so the empty entries in
        // kLegalNotice show as blank lines.
        if (!first_notice_line) html += "<br>";
        html += t.text;
        first_notice_line = false;
        break;
      // closing opens the footer, and generated_by closes it together with main. These two must
      // stay last and in this order.
      case ReceiptPart::closing: html += "<footer class=\"center\">\n<p>" + escaped(t.text) + "</p>\n"; break;
      case ReceiptPart::generated_by: html += "<p>" + t.text + "</p>\n</footer>\n</main>\n"; break;
      default: html += "<p>" + escaped(t.text) + "</p>\n";  // tax id, address, phone
    }
  }
  // The script goes after the receipt, just before the body closes, and only when autoprint is
  // asked for.
  if (autoprint) html += kAutoprintScript;
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace tikro::services
