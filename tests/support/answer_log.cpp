/*
 * Appends every answer that a recording client receives as one JSON line in a folder named by the
 * environment. record_answers reads the variable once and installs a client logger that holds the
 * folder. For each exchange the logger calls append_answer, which names the file after the running
 * test and the process. Appends from all clients pass through one mutex.
 */
#include "tests/support/answer_log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tikro::testing {
namespace {

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // With no gtest test running, for example in global setup, answers still go to a file under this
  // fixed name.
  if (!info) return "outside-a-test";
  return std::string(info->test_suite_name()) + "." + info->name();
}

std::string file_safe(std::string text) {
  for (char& c : text) {
    // Every byte other than a letter, a digit, '.', '_' or '-' becomes '_', so "Suite/Name x"
    // turns into "Suite_Name_x" and can be used as a file name.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  return text;
}

void append_answer(const std::filesystem::path& folder, const httplib::Request& request,
                   const httplib::Response& response) {
  const std::string test = current_test_name();
  nlohmann::json line{{"test", test},
                      {"method", request.method},
                      {"path", request.path},
                      {"status", response.status},
                      {"content_type", response.get_header_value("Content-Type")}};
  // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" also gets a body.
  if (line["content_type"].get<std::string>().rfind("application/json", 0) == 0) {
    // With exceptions off, an unparsable body is stored as a discarded value and the logger does
    // not throw.
    line["body"] = nlohmann::json::parse(response.body, nullptr, false);
  }
  // A function-local static, so every client's logger shares it and lines from concurrent answers
  // are never interleaved.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The pid keeps two processes that run the same test from appending to one file.
  std::ofstream out(folder / (file_safe(test) + "." + std::to_string(::getpid()) + ".jsonl"), std::ios::app);
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace

void record_answers(httplib::Client& client) {
  const char* folder = std::getenv("TIKRO_TEST_ANSWER_LOG");
  // When the variable is unset or empty, no logger is installed and nothing is written.
  if (!folder || !*folder) return;
  client.set_logger([path = std::filesystem::path(folder)](const httplib::Request& request,
                                                          const httplib::Response& response) {
    append_answer(path, request, response);
  });
}

}  // namespace tikro::testing
