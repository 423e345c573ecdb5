#pragma once
// Reads the bytes sent to a thermal printer back as what the printer would
// do: text lines (in UTF-8) and the commands between them, in order. Knows
// the commands the receipts use; an unknown one is reported as "?? 0x.." so
// a test sees it. Text is read in the code page the bytes selected (only the
// Spanish letters and signs; any other high byte reads as U+FFFD).
#include <string>
#include <string_view>
#include <vector>

namespace tikro::testing {

struct DecodedEscPos {
  // Commands as "init", "code_page 19", "font 1", "align 1", "bold 1",
  // "size 1", "feed 4", "cut 1", "drawer 0 25 250", "status 4", "qr_model 50",
  // "qr_size 6", "qr_level 49", "qr_data TK-00000042", "qr_print", and each
  // text line as "| " followed by its text.
  std::vector<std::string> events;
  // The text lines alone.
  std::vector<std::string> lines;
};

DecodedEscPos decode_escpos(std::string_view bytes);

// The lines with runs of blanks made one blank and trimmed, without empty
// lines and without rules (lines of only "-" or "=").
std::vector<std::string> readable_lines(const std::vector<std::string>& lines);

}  // namespace tikro::testing
