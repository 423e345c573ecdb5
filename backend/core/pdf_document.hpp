#pragma once
// The one-page text PDF of receipts and reports: a 612 x 842 point page with
// the lines in 12 pt Helvetica, starting at (50, 790) and 16 pt apart. There
// is no wrapping and no second page; lines beyond the bottom of the page are
// in the file but not visible.
//
// The lines are UTF-8; the document carries them in Latin-1, with "?" for
// each character outside it (and for each byte that is not UTF-8). The font
// names WinAnsiEncoding, which agrees with Latin-1 on every printable
// character: without it readers use Helvetica's built-in encoding and print
// "ñ" as "æ" and "é" as "Ø". The
// output is the same for the same lines, byte for byte: PDF 1.4, five
// objects, a cross-reference table with exact offsets, LF line breaks and
// no line break after the final "%%EOF".
#include <string>
#include <vector>

namespace tikro::core {

std::string pdf_document(const std::vector<std::string>& lines);

}  // namespace tikro::core
