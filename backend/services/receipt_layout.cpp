#include "backend/services/receipt_layout.hpp"

#include <string_view>

#include "backend/core/pdf_document.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::services {
namespace {

constexpr std::string_view kColumnHeader = "Producto        Cant.       Total";
constexpr std::string_view kLegalNotice[] = {"DOCUMENTO INFORMATIVO", "", "NO CONSTITUYE FACTURA DE VENTA",
                                                    "NI DOCUMENTO EQUIVALENTE.", "",
                                                    "NO ES VALIDO COMO SOPORTE FISCAL."};
constexpr std::string_view kGeneratedBy = "Generado por TIKRO Brio";

// The text cut to `width` code points and filled with blanks to `width`.
std::string fit_left(std::string_view text, std::size_t width) {
  std::string out = core::utf8_prefix(text, width);
  out.append(width - core::utf8_length(out), ' ');
  return out;
}
std::string fit_right(std::string_view text, std::size_t width) {
  std::string cut = core::utf8_prefix(text, width);
  return std::string(width - core::utf8_length(cut), ' ') + cut;
}
// Blanks on the left up to `width` code points; a longer text stays whole.
std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t length = core::utf8_length(text);
  return std::string(length < width ? width - length : 0, ' ') + std::string(text);
}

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

std::vector<std::string> receipt_pdf_lines(const Receipt& r) {
  std::vector<std::string> lines = {r.store_name,
                                    r.slogan,
                                    "NIT: " + r.store_code.value_or(std::string(kReceiptNoTaxId)),
                                    r.address,
                                    r.phone,
                                    "",
                                    "COMPROBANTE INFORMATIVO DE OPERACION",
                                    "No. " + r.number,
                                    "Fecha: " + r.date,
                                    "",
                                    std::string(kColumnHeader)};
  for (const ReceiptLine& line : r.lines) {
    std::string text = fit_left(line.product_name, 14) + " " + fit_right(line.quantity_label, 8) + " " +
                       pad_left(line.amount, 12);
    if (line.discount) text += "  Desc. " + *line.discount;
    lines.push_back(std::move(text));
  }
  lines.insert(lines.end(), {"", "DESCUENTO TOTAL: " + r.discount_total, "MOTIVO: " + r.discount_reason});
  if (r.tax_base && r.tax) lines.insert(lines.end(), {"BASE IVA: " + *r.tax_base, "IVA: " + *r.tax});
  lines.insert(lines.end(), {"TOTAL: " + r.total, "", "Pago: " + r.payment_label, "", std::string(32, '=')});
  lines.insert(lines.end(), std::begin(kLegalNotice), std::end(kLegalNotice));
  lines.insert(lines.end(), {std::string(32, '='), "", r.closing_message, std::string(kGeneratedBy)});
  return lines;
}

std::string receipt_pdf(const Receipt& receipt) { return core::pdf_document(receipt_pdf_lines(receipt)); }

std::string receipt_pdf_file_name(std::int64_t sale_id) {
  return "comprobante-tikro-" + std::to_string(sale_id) + ".pdf";
}

std::string receipt_html(const Receipt& r, bool autoprint) {
  const std::string tax_id = r.store_code && !r.store_code->empty() ? *r.store_code : std::string(kReceiptNoTaxId);
  std::string html;
  html.reserve(4096 + 256 * r.lines.size());
  html += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>Comprobante " + r.number + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  html += "<div class=\"toolbar\"><span>Comprobante informativo " + r.number +
          "</span><span><button type=\"button\" onclick=\"window.print()\">Imprimir</button>"
          "<button type=\"button\" onclick=\"window.close()\">Cerrar</button></span></div>\n";
  html += "<main class=\"receipt\">\n<header class=\"center\">\n<h1>" + escaped(r.store_name) + "</h1>\n";
  if (!r.slogan.empty()) html += "<p class=\"slogan\">" + escaped(r.slogan) + "</p>\n";
  html += "<p>NIT: " + escaped(tax_id) + "</p>\n<p>" + escaped(r.address) + "</p>\n<p>" + escaped(r.phone) +
          "</p>\n</header>\n<hr class=\"rule\">\n";
  html += "<p class=\"number center\">COMPROBANTE INFORMATIVO DE OPERACION<br>No. " + r.number + "</p>\n";
  html += "<p class=\"center\">" + escaped(r.date) + "</p>\n<hr class=\"rule\">\n";
  html += "<table>\n<thead><tr><th class=\"name\">Producto</th><th class=\"qty\">Cant.</th>"
          "<th class=\"amount\">Total</th></tr></thead>\n<tbody>\n";
  for (const ReceiptLine& line : r.lines) {
    html += "<tr><td class=\"name\">" + escaped(line.product_name) + "</td><td class=\"qty\">" +
            escaped(line.quantity_label) + "</td><td class=\"amount\">" + escaped(line.amount);
    if (line.discount) html += "<span class=\"discount\">Desc. " + escaped(*line.discount) + "</span>";
    html += "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n<hr class=\"rule\">\n";
  html += "<p>Descuento total: " + escaped(r.discount_total) + "</p>\n<p>Motivo: " + escaped(r.discount_reason) +
          "</p>\n";
  if (r.tax_base && r.tax) {
    html += "<p>Base IVA: " + escaped(*r.tax_base) + "</p>\n<p>IVA: " + escaped(*r.tax) + "</p>\n";
  }
  html += "<p class=\"total\">TOTAL: " + escaped(r.total) + "</p>\n<p>Pago: " + escaped(r.payment_label) +
          "</p>\n";
  html += "<div class=\"notice\">";
  for (std::string_view text : kLegalNotice) html += std::string(text) + "<br>";
  html.resize(html.size() - 4);  // no break after the last line
  html += "</div>\n<footer class=\"center\">\n<p>" + escaped(r.closing_message) + "</p>\n<p>" +
          std::string(kGeneratedBy) + "</p>\n</footer>\n</main>\n";
  if (autoprint) html += kAutoprintScript;
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace tikro::services
