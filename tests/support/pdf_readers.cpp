/*
 * Runs external PDF tools on a document's bytes. run_on_copy writes the bytes to document.pdf in a
 * fresh temporary folder, appends that path to a fixed argument list and runs the tool. qpdf_check
 * returns the exit code and output, and pdf_text reads the text file that pdftotext leaves beside
 * the copy.
 */
#include "tests/support/pdf_readers.hpp"

#include <chrono>
#include <fstream>
#include <vector>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::testing {
namespace {

core::CapturedRun run_on_copy(const std::string& pdf, std::vector<std::string> argv, const TempDir& dir) {
  const auto file = dir / "document.pdf";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << pdf;
  argv.push_back(file.string());
  core::ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  options.err = core::ProcessOptions::null_device();
  return core::hidden_run_captured(argv, options);
}

}  // namespace

QpdfCheck qpdf_check(const std::string& pdf) {
  TempDir dir("tikro-pdf");
  auto run = run_on_copy(pdf, {"qpdf", "--check"}, dir);
  return {run.exit_code, run.output};
}

std::string pdf_text(const std::string& pdf) {
  TempDir dir("tikro-pdf");
  auto run = run_on_copy(pdf, {"pdftotext", "-layout", "-enc", "UTF-8"}, dir);
  // pdftotext writes next to the document when no output file is named.
  if (run.exit_code != 0) return {};
  return core::read_file(dir / "document.txt").value_or("");
}

}  // namespace tikro::testing
