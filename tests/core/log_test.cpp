/*
 * append_log_line appends one line per call to a log file and creates any missing parent folders
 * first. Trailing spaces, tabs, carriage returns and line feeds are cut from the text before one
 * newline is added, so an empty input still adds an empty line. A log that cannot be written does
 * not raise an exception to the caller.
 */
#include "backend/core/log.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/read_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::core {
namespace {

TEST(Log, AppendedLinesLoseTrailingBlanksAndFoldersAreCreated) {
  testing::TempDir dir;
  const auto file = dir / "local/logs/launcher.log";
  append_log_line(file, "Proceso api/pos iniciado pid=42 \r\n\n");
  append_log_line(file, "segunda línea\t ");
  append_log_line(file, "");
  // " \r\n\n" and "\t " are cut, and the empty third call still adds "\n", which gives the final
  // "\n\n".
  EXPECT_EQ(read_file(file).value_or(""), "Proceso api/pos iniciado pid=42\nsegunda línea\n\n");
}

TEST(Log, UnwritableLogIsSwallowed) {
  testing::TempDir dir;
  std::ofstream(dir / "a-file") << "x";
  // The path runs through an ordinary file, so neither the folder nor the log can be created, yet
  // no exception escapes.
  EXPECT_NO_THROW(append_log_line(dir / "a-file" / "under-a-file.log", "line"));
}

}  // namespace
}  // namespace tikro::core
