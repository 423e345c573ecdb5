/*
 * Walks the printer bytes once, turning known ESC and GS commands and the status request into
 * named events, printable bytes into text, and a newline into the end of a line. The selected code
 * page is the only state carried between bytes, and it only changes how byte 0xD5 reads.
 * readable_lines then normalises the decoded lines so tests can compare them.
 */
#include "tests/support/escpos_decoder.hpp"

#include <cstdio>
#include <map>

namespace tikro::testing {
namespace {

// The high bytes the receipts need, the same in CP850 and CP858 but 0xD5.
const std::map<unsigned char, std::string> kSpanishHighBytes = {
    {0xA0, "á"}, {0x82, "é"}, {0xA1, "í"}, {0xA2, "ó"}, {0xA3, "ú"}, {0xA4, "ñ"}, {0xA5, "Ñ"}, {0xB5, "Á"},
    {0x90, "É"}, {0xD6, "Í"}, {0xE0, "Ó"}, {0xE9, "Ú"}, {0x81, "ü"}, {0x9A, "Ü"}, {0xA8, "¿"}, {0xAD, "¡"}};

// Formats a byte as two upper-case hex digits after "0x", so 10 gives "0x0A".
std::string hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

DecodedEscPos decode_escpos(std::string_view bytes) {
  DecodedEscPos out;
  std::string line;
  int code_page = 0;
  // Reading past the end yields 0 instead of failing, so a command cut short at the end of the
  // buffer still decodes, with zero arguments.
  auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
  auto arg = [&](std::size_t i) { return std::to_string(at(i)); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = at(i);
    if (c == '\n') {
      out.events.push_back("| " + line);
      out.lines.push_back(line);
      line.clear();
      ++i;
    } else if (c == 0x1B) {
      const unsigned char command = at(i + 1);
      if (command == '@') {
        out.events.push_back("init");
        i += 2;
      } else if (command == 't') {
        // Kept so that later high bytes are read in the selected page.
        code_page = at(i + 2);
        out.events.push_back("code_page " + arg(i + 2));
        i += 3;
      } else if (command == 'M' || command == 'a' || command == 'E' || command == 'd') {
        const std::map<unsigned char, std::string> names = {{'M', "font"}, {'a', "align"}, {'E', "bold"}, {'d', "feed"}};
        out.events.push_back(names.at(command) + " " + arg(i + 2));
        i += 3;
      } else if (command == 'p') {
        out.events.push_back("drawer " + arg(i + 2) + " " + arg(i + 3) + " " + arg(i + 4));
        i += 5;
      } else {
        // An unknown ESC command consumes only the escape byte and its code, so any arguments it
        // had are read as text or as further events.
        out.events.push_back("?? ESC " + hex(command));
        i += 2;
      }
    } else if (c == 0x1D) {
      const unsigned char command = at(i + 1);
      if (command == '!') {
        out.events.push_back("size " + arg(i + 2));
        i += 3;
      } else if (command == 'V') {
        out.events.push_back("cut " + arg(i + 2));
        i += 3;
      } else if (command == '(' && at(i + 2) == 'k') {
        // The two bytes after "(k" give the body length, low byte first: 0x03 0x00 means 3 and
        // 0x00 0x01 means 256.
        const std::size_t length = at(i + 3) + 256u * at(i + 4);
        const std::string_view body = bytes.substr(std::min(bytes.size(), i + 5), length);
        // The body's second byte selects the QR function and its last byte is the parameter most
        // functions report; for function 80 the data starts after the first three body bytes.
        const unsigned char function = body.size() > 1 ? static_cast<unsigned char>(body[1]) : 0;
        const std::string last = body.empty() ? "" : std::to_string(static_cast<unsigned char>(body.back()));
        if (function == 65) out.events.push_back("qr_model " + std::to_string(static_cast<unsigned char>(body[2])));
        else if (function == 67) out.events.push_back("qr_size " + last);
        else if (function == 69) out.events.push_back("qr_level " + last);
        else if (function == 80) out.events.push_back("qr_data " + std::string(body.substr(std::min<std::size_t>(3, body.size()))));
        else if (function == 81) out.events.push_back("qr_print");
        else out.events.push_back("?? QR " + hex(function));
        // The whole block is skipped even when its length runs past the end, which then ends the
        // loop.
        i += 5 + length;
      } else {
        out.events.push_back("?? GS " + hex(command));
        i += 2;
      }
    } else if (c == 0x10 && at(i + 1) == 0x04) {
      out.events.push_back("status " + arg(i + 2));
      i += 3;
    } else if (c < 0x20) {
      out.events.push_back("?? " + hex(c));
      ++i;
    } else if (c < 0x80) {
      line += static_cast<char>(c);
      ++i;
    } else {
      auto found = kSpanishHighBytes.find(c);
      // 0xD5 is the byte whose meaning differs between the two pages, so it reads as the euro sign
      // only after page 19 was selected; otherwise the table lacks it and it becomes U+FFFD.
      if (c == 0xD5 && code_page == 19) line += "€";
      else line += found != kSpanishHighBytes.end() ? found->second : "\xEF\xBF\xBD";
      ++i;
    }
  }
  // A final line without a newline shows only among the events, not in lines.
  if (!line.empty()) out.events.push_back("| " + line);
  return out;
}

std::vector<std::string> readable_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string squeezed;
    for (char c : line) {
      // Drops leading blanks and any blank that follows a blank, so "  a   b " becomes "a b "
      // before the trailing blank is removed.
      if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
      squeezed += c;
    }
    if (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    // A line made only of dashes, or only of equals signs, is dropped; a mixed line such as "-=-"
    // is kept.
    if (squeezed.empty() || squeezed.find_first_not_of('-') == std::string::npos ||
        squeezed.find_first_not_of('=') == std::string::npos) {
      continue;
    }
    out.push_back(squeezed);
  }
  return out;
}

}  // namespace tikro::testing
