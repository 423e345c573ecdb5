#pragma once
// Independent PDF readers for tests: Debian's qpdf and poppler's pdftotext,
// run on a copy of the bytes in a temporary folder (fixed argument lists, no
// shell, 30 s timeout each).
#include <string>

namespace tikro::testing {

struct QpdfCheck {
  int exit_code = 0;
  std::string output;
};
// `qpdf --check` of the document; exit code 0 means no error was found.
QpdfCheck qpdf_check(const std::string& pdf);

// The document's text as pdftotext extracts it in its layout (UTF-8).
std::string pdf_text(const std::string& pdf);

}  // namespace tikro::testing
