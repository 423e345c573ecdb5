/*
 * Turns a Receipt into the byte stream of an ESC/POS thermal printer. receipt_escpos walks the
 * shared receipt_texts sequence and maps each part onto an EscPosWriter call. The writer gathers
 * the initialise and code-page commands, aligned and styled lines, an optional QR block and drawer
 * pulse, and the closing feed and cut into one string that finish() hands back. Text goes through
 * escpos_encode, which decodes UTF-8 one code point at a time and looks each one up in the CP850
 * table, with the CP858 difference handled on its own. Lines wider than the paper are wrapped at
 * blanks before they are encoded.
 */
#include "backend/services/receipt_escpos.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "backend/core/utf8.hpp"
#include "backend/services/receipt_layout.hpp"

namespace tikro::services {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kGs = '\x1d';
// ESC p: pin 2, on for 50 ms, off for 500 ms.
constexpr char kDrawerPulse[] = {kEsc, 'p', 0, 25, static_cast<char>(250)};

// The code points of bytes 0x80 to 0xFF in CP850. CP858 is the same but for
// 0xD5, which holds the euro sign instead of the dotless i.
constexpr std::array<char32_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};
constexpr unsigned char kCp858Euro = 0xD5;

// Code point of the UTF-8 sequence at `at` and its length; a malformed
// sequence reads as one byte with the code point U+FFFD.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  // The length comes from the lead byte: 0xF0 and above means 4 bytes, 0xE0 means 3 and 0xC0 means
  // 2. A stray continuation byte (0x80 to 0xBF) gives 0 and reads as malformed. For example, "ñ"
  // is 0xC3 0xB1, so its length is 2.
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
  // This also catches a sequence cut off by the end of the text. A malformed byte advances only
  // one position, so each bad byte turns into one "?".
  if (length == 0 || at + length > text.size() || !core::is_valid_utf8(text.substr(at, length))) return {0xFFFD, 1};
  // 0x7F >> length keeps only the payload bits of the lead byte. Tracing "ñ": 0xC3 & 0x1F = 0x03,
  // then (0x03 << 6) | (0xB1 & 0x3F) = 0xC0 | 0x31 = 0xF1, which is U+00F1.
  char32_t code = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {code, length};
}

char encode_code_point(char32_t code, EscPosCodePage page) {
  // Control characters, tab and newline included, become blanks. That way no text byte lands in
  // the printer's command range below 0x20.
  if (code < 0x20 || code == 0x7F) return ' ';
  if (code < 0x80) return static_cast<char>(code);
  // This is checked before the table because the euro sign is not in it.
  if (page == EscPosCodePage::cp858 && code == 0x20AC) return static_cast<char>(kCp858Euro);
  // A linear search over the 128 entries: the index of the match plus 0x80 is the byte to send.
  for (std::size_t i = 0; i < kCp850High.size(); ++i) {
    if (kCp850High[i] != code) continue;
    // On CP858 the table's character at this byte has no place, so the search breaks out to "?"
    // instead of sending the euro's byte.
    if (page == EscPosCodePage::cp858 && i + 0x80 == kCp858Euro) break;
    return static_cast<char>(0x80 + i);
  }
  // U+FFFD from malformed input also ends up here, since the table does not hold it.
  return '?';
}

// `text` in lines of at most `width` code points, broken at the last blank
// that fits (the blank dropped), or cut where a word is longer than a line.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    // utf8_prefix cuts by code points, not bytes, so a multibyte character is never split between
    // two lines.
    std::string piece = core::utf8_prefix(text, width);
    std::size_t skip = 0;
    // A piece shorter than the remaining text means the line was cut, so a break point is looked
    // for.
    if (piece.size() < text.size()) {
      const std::size_t blank = piece.rfind(' ');
      // A blank at position 0 is passed over, since breaking there would give an empty line. For
      // example, width 5 and "abc defgh" give "abc", with the blank dropped, and then "defgh".
      if (blank != std::string::npos && blank > 0) {
        piece.resize(blank);
        skip = 1;
      } else if (text[piece.size()] == ' ') {
        skip = 1;
      }
    }
    text.remove_prefix(piece.size() + skip);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The values are the ESC a argument itself, so line() sends the enum straight as a byte.
enum class Align : char { left = 0, center = 1, right = 2 };

class EscPosWriter {
 public:
  explicit EscPosWriter(const EscPosOptions& options)
      : page_(options.code_page), columns_(escpos_columns(options.paper_mm)) {
    // ESC @ comes first, so nothing set by an earlier job carries over into this one.
    out_ += {kEsc, '@', kEsc, 't', static_cast<char>(escpos_code_page_number(page_))};
    // Font A for 80 mm paper, font B otherwise. This matches the 48 and 42 columns that
    // escpos_columns gives.
    out_ += {kEsc, 'M', static_cast<char>(options.paper_mm == 80 ? 0 : 1)};
  }

  std::size_t columns() const { return columns_; }

  void line(std::string_view text, Align align = Align::left, bool bold = false, bool tall = false) {
    // Alignment is set again on every line because ESC a stays in force until changed.
    out_ += {kEsc, 'a', static_cast<char>(align)};
    if (bold) out_ += {kEsc, 'E', 1};
    // Double height is switched off after the text, and so is bold, so no style spills into the
    // next line.
    if (tall) out_ += {kGs, '!', 0x01};
    for (const std::string& piece : wrapped(text, columns_)) out_ += escpos_encode(piece, page_) + '\n';
    // wrapped returns no pieces for empty text, so this newline is what makes line("") feed a
    // blank line.
    if (text.empty()) out_ += '\n';
    if (tall) out_ += {kGs, '!', 0};
    if (bold) out_ += {kEsc, 'E', 0};
  }
  void rule(char c) { line(std::string(columns_, c)); }

  // GS ( k: model 2, module size 6, correction level M, the data, print.
  void qr_code(std::string_view data) {
    out_ += {kEsc, 'a', static_cast<char>(Align::center)};
    out_ += {kGs, '(', 'k', 4, 0, 49, 65, 50, 0};
    out_ += {kGs, '(', 'k', 3, 0, 49, 67, 6};
    out_ += {kGs, '(', 'k', 3, 0, 49, 69, 49};
    // The length counts the three bytes 49 80 48 ahead of the data and is sent low byte first. For
    // example, a 10-byte number gives 13, sent as 13, 0.
    const std::size_t length = data.size() + 3;
    out_ += {kGs, '(', 'k', static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), 49, 80, 48};
    out_ += data;
    out_ += {kGs, '(', 'k', 3, 0, 49, 81, 48};
    out_ += '\n';
  }

  void raw(std::string_view bytes) { out_ += bytes; }

  // Feed four lines, then a partial cut.
  std::string finish() {
    out_ += {kEsc, 'd', 4, kGs, 'V', 1};
    // Moves the buffer out, so each writer produces its document once.
    return std::move(out_);
  }

 private:
  EscPosCodePage page_;
  std::size_t columns_;
  std::string out_;
};

constexpr std::size_t kQuantityColumn = 8;
constexpr std::size_t kAmountColumn = 14;

// Name, quantity and amount in their columns; a longer name on lines of its own first.
void item_lines(EscPosWriter& writer, const ReceiptLine& line) {
  // On 80 mm paper the name column is 48 − 8 − 14 − 2 = 24 wide, and on 58 mm paper it is 18; the
  // 2 are the blanks between columns.
  const std::size_t name_width = writer.columns() - kQuantityColumn - kAmountColumn - 2;
  std::string name = line.product_name;
  // An over-long name prints wrapped on lines of its own. The column row then gets a blank name,
  // so quantity and amount stay in their columns.
  if (core::utf8_length(name) > name_width) {
    writer.line(name);
    name.clear();
  }
  writer.line(receipt_column_left(name, name_width) + " " + receipt_column_right(line.quantity_label, kQuantityColumn) +
              " " + receipt_column_right(line.amount, kAmountColumn));
  if (line.discount) writer.line("Desc. " + *line.discount, Align::right);
}

}  // namespace

std::size_t escpos_columns(int paper_mm) { return paper_mm == 80 ? 48 : 42; }

int escpos_code_page_number(EscPosCodePage page) { return page == EscPosCodePage::cp858 ? 19 : 2; }

std::string escpos_encode(std::string_view text, EscPosCodePage page) {
  std::string out;
  out.reserve(text.size());
  // at advances by the number of bytes each code point used, so every input character yields
  // exactly one output byte.
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = next_code_point(text, at);
    out += encode_code_point(code, page);
    at += length;
  }
  return out;
}

std::string receipt_escpos(const Receipt& receipt, const EscPosOptions& options) {
  EscPosWriter writer(options);
  const std::size_t name_width = writer.columns() - kQuantityColumn - kAmountColumn - 2;
  // Output follows the order of receipt_texts exactly. An empty slogan or contact text prints
  // nothing rather than a blank line.
  for (const ReceiptText& t : receipt_texts(receipt)) {
    switch (t.part) {
      case ReceiptPart::store_name: writer.line(t.text, Align::center, true, true); break;
      case ReceiptPart::slogan:
        if (!t.text.empty()) writer.line(t.text, Align::center, true);
        break;
      case ReceiptPart::tax_id:
      case ReceiptPart::address:
      case ReceiptPart::phone:
      case ReceiptPart::date:
      case ReceiptPart::closing:
      case ReceiptPart::generated_by:
        if (!t.text.empty()) writer.line(t.text, Align::center);
        break;
      case ReceiptPart::rule: writer.rule('-'); break;
      case ReceiptPart::sale_heading:
      case ReceiptPart::sale_number: writer.line(t.text, Align::center, true); break;
      case ReceiptPart::column_header:
        writer.line(receipt_column_left("Producto", name_width) + " " + receipt_column_right("Cant.", kQuantityColumn) +
                    " " + receipt_column_right("Total", kAmountColumn));
        break;
      case ReceiptPart::item: item_lines(writer, *t.line); break;
      case ReceiptPart::summary:
      case ReceiptPart::payment: writer.line(t.label + ": " + t.text); break;
      case ReceiptPart::total:
        writer.line(t.label + ": " + t.text, Align::right, true, true);
        if (options.qr_code) writer.qr_code(receipt.number);
        break;
      case ReceiptPart::gap: writer.line(""); break;
      case ReceiptPart::notice_rule: writer.rule('='); break;
      case ReceiptPart::notice: writer.line(t.text, Align::center, true); break;
    }
  }
  // The size is given explicitly because the array holds a zero byte and has no terminator. The
  // pulse comes before finish(), so it reaches the printer ahead of the feed and cut.
  if (options.open_drawer) writer.raw({kDrawerPulse, sizeof kDrawerPulse});
  return writer.finish();
}

std::string escpos_test_page(std::string_view store_name, const EscPosOptions& options) {
  EscPosWriter writer(options);
  writer.line(store_name, Align::center, true, true);
  writer.line("PAGINA DE PRUEBA", Align::center, true);
  writer.rule('-');
  writer.line("Papel de " + std::to_string(options.paper_mm) + " mm, " + std::to_string(writer.columns()) +
              " columnas");
  writer.line(options.code_page == EscPosCodePage::cp858 ? "Juego de caracteres CP858" : "Juego de caracteres CP850");
  writer.line("Acentos: áéíóú ÁÉÍÓÚ ñÑ üÜ ¿? ¡!");
  std::string ruler;
  // Column i shows i % 10, so on 80 mm paper the last digit is 8. A ruler that wraps shows that
  // the column count is wrong for the paper.
  for (std::size_t i = 1; i <= writer.columns(); ++i) ruler += static_cast<char>('0' + i % 10);
  writer.line(ruler);
  writer.rule('=');
  writer.line("Si lee esta pagina, la impresora funciona.", Align::center);
  return writer.finish();
}

// ESC @ is sent first because this pulse goes out on its own, outside any receipt.
std::string escpos_drawer_pulse() { return std::string{kEsc, '@'} + std::string(kDrawerPulse, sizeof kDrawerPulse); }

}  // namespace tikro::services
