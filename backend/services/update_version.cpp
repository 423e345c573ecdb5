/*
 * Validates and compares version texts and picks the running version. version_numbers matches the
 * whole text against a regex and keeps the three numbers with their leading zeros stripped.
 * compare_versions then orders them by digit count and then by text, so numbers of any length
 * compare without integer conversion. running_version prefers the built-in text and otherwise
 * scans the given JSON files for the highest valid version.
 */
#include "backend/services/update_version.hpp"

#include <array>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/read_file.hpp"

namespace tikro::services {
namespace {

// The three numbers without leading zeros, or nullopt for an invalid text.
std::optional<std::array<std::string, 3>> version_numbers(std::string_view text) {
  // The suffix after "-" or "+" is matched but not captured, and the anchors require the whole
  // text to match.
  static const std::regex kVersion(R"(^(\d+)\.(\d+)\.(\d+)(?:[-+][0-9A-Za-z.-]+)?$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, kVersion)) return std::nullopt;
  std::array<std::string, 3> numbers;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string digits = match[i + 1].str();
    // "007" becomes "7" and "000" becomes "0", so equal numbers always have equal texts.
    auto first = digits.find_first_not_of('0');
    numbers[i] = first == std::string::npos ? "0" : digits.substr(first);
  }
  return numbers;
}

}  // namespace

bool is_valid_version(std::string_view text) { return version_numbers(text).has_value(); }

int compare_versions(std::string_view a, std::string_view b) {
  auto left = version_numbers(a);
  auto right = version_numbers(b);
  if (!left || !right) throw core::ServiceError("update_version_invalid");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& x = (*left)[i];
    const auto& y = (*right)[i];
    // With leading zeros gone, more digits means a larger number: "10" against "9" gives 1. Equal
    // lengths fall through to a plain text comparison.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::string running_version(std::string_view built_in, const std::vector<std::filesystem::path>& version_files) {
  // A valid built-in version wins even when a file holds a higher one.
  if (is_valid_version(built_in)) return std::string(built_in);
  std::optional<std::string> best;
  for (const auto& file : version_files) {
    auto text = core::read_file(file);
    if (!text) continue;
    // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) continue;
    auto version = parsed.find("version");
    if (version == parsed.end() || !version->is_string()) continue;
    auto candidate = version->get<std::string>();
    if (!is_valid_version(candidate)) continue;
    // Both texts are valid by now, so compare_versions cannot throw here. On a tie the earlier
    // file's text is kept.
    if (!best || compare_versions(candidate, *best) > 0) best = candidate;
  }
  return best.value_or("0.0.0");
}

}  // namespace tikro::services
