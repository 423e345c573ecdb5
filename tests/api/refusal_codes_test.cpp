// Every refusal code the backend raises has its status in a route table, and
// the screens have a Spanish text for every code they can be answered with.
// The codes are read from the sources (the arguments of refuse() and of the
// ServiceError constructors, constants resolved), the statuses from the
// router of the whole API, the texts from the screens' one table: nothing
// here is a copy that could drift from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/api/app.hpp"
#include "backend/api/router.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::api {
namespace {

namespace fs = std::filesystem;

// Codes that no route table lists on purpose, and why.
const std::map<std::string, std::string> kUnlistedOnPurpose{
    // The update service reads a manifest it fetched itself; these refusals
    // end up in its status record, never in an answer.
    {"update_manifest_file_invalid", "kept in the update status"},
    {"update_manifest_file_metadata_invalid", "kept in the update status"},
    {"update_manifest_files_invalid", "kept in the update status"},
    {"update_manifest_installer_invalid", "kept in the update status"},
    {"update_manifest_installer_metadata_invalid", "kept in the update status"},
    {"update_manifest_installer_path_invalid", "kept in the update status"},
    {"update_manifest_path_invalid", "kept in the update status"},
    {"update_manifest_path_not_allowed", "kept in the update status"},
    {"update_manifest_too_large", "kept in the update status"},
    {"update_manifest_version_invalid", "kept in the update status"},
    {"update_url_must_use_https", "kept in the update status"},
    {"update_version_invalid", "kept in the update status"},
    // So are the download's failures, which happen on its own thread.
    {"update_manifest_incomplete", "kept in the update status"},
    {"update_installer_manifest_incomplete", "kept in the update status"},
    {"update_installer_verification_failed", "kept in the update status"},
    {"update_installer_zip_path_invalid", "kept in the update status"},
    {"update_installer_zip_missing_exe", "kept in the update status"},
    {"update_apply_script_not_available", "kept in the update status"},
    // The cloud's refusals become the message of the set-up connection check.
    {"nimbra_api_not_configured", "the connection check's message"},
    {"nimbra_api_unreachable", "the connection check's message"},
    {"nimbra_backup_response_invalid", "the connection check's message"},
    // Raised by reversing stock movements, which no route does yet: the
    // routes that do (refunds of venue rounds) give them their status.
    {"invalid_inventory_reversal", "no route reverses stock yet"},
    {"inventory_already_reversed", "no route reverses stock yet"},
    // The official backup answers its refusals as 200 with `ok` false and
    // the code as its message; the restore's are the console's.
    {"official_backup_requires_sqlite", "the backup's message"},
    {"sqlite_database_not_found", "the backup's message"},
    {"backup_unreadable", "the restore's console message"},
    {"backup_format_unknown", "the restore's console message"},
    {"backup_incomplete", "the restore's console message"},
    {"store_exists", "the restore's console message"},
    {"backup_key_missing", "the restore's console message"},
    {"restored_store_does_not_open", "the restore's console message"},
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> sources_under(const std::vector<std::string>& folders) {
  std::vector<fs::path> files;
  const fs::path root = testing::test_source_dir();
  for (const auto& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto extension = entry.path().extension();
      if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp")) files.push_back(entry.path());
    }
  }
  return files;
}

// The text of every string constant `kName = "…";` of the backend, aliases
// (`kName = kOther;`) resolved.
std::map<std::string, std::string> string_constants() {
  static const std::regex text(R"re(\b(k\w+)\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re");
  static const std::regex alias(R"re(\b(k\w+)\s*=\s*(?:\w+::)*(k\w+)\s*;)re");
  std::map<std::string, std::string> constants;
  std::map<std::string, std::string> aliases;
  for (const auto& file : sources_under({"backend"})) {
    const std::string source = read_text(file);
    for (std::sregex_iterator it(source.begin(), source.end(), text), end; it != end; ++it) {
      constants.emplace((*it)[1], (*it)[2]);
    }
    for (std::sregex_iterator it(source.begin(), source.end(), alias), end; it != end; ++it) {
      aliases.emplace((*it)[1], (*it)[2]);
    }
  }
  for (const auto& [name, target] : aliases) {
    if (auto found = constants.find(target); found != constants.end()) constants.emplace(name, found->second);
  }
  return constants;
}

struct RaisedCode {
  std::set<std::string> files;
  bool hinted = true;  // every raise carries its own status hint
};

// Code -> where it is raised. A code built at run time (a prefix and values)
// is not read: such a refusal carries its own status hint.
std::map<std::string, RaisedCode> raised_codes() {
  // refuse(kCode…), refuse(std::string(kCode)…), ServiceError("code"…); what
  // follows the code tells whether the raise carries a status hint.
  static const std::regex raise(
      R"re(\b(?:refuse|ServiceError|NimbraApiError)\(\s*(?:std::string\(\s*(?:\w+::)?(k\w+)\s*\)|(?:\w+::)?(k\w+)|"((?:[^"\\]|\\.)*)")\s*(,\s*\{\s*\.status|[,)]))re");
  const auto constants = string_constants();
  std::map<std::string, RaisedCode> codes;
  for (const auto& file : sources_under({"backend/services", "backend/security", "backend/api"})) {
    const std::string source = read_text(file);
    const std::string where = fs::relative(file, testing::test_source_dir()).string();
    for (std::sregex_iterator it(source.begin(), source.end(), raise), end; it != end; ++it) {
      const auto& match = *it;
      std::string code;
      if (match[3].matched) {
        code = match[3];
      } else {
        const std::string name = match[1].matched ? match[1].str() : match[2].str();
        const auto constant = constants.find(name);
        if (constant == constants.end()) {
          ADD_FAILURE() << where << " raises " << name << ", whose text this test cannot find";
          continue;
        }
        code = constant->second;
      }
      RaisedCode& raised = codes[code];
      raised.files.insert(where);
      raised.hinted = raised.hinted && match[4].str().find(".status") != std::string::npos;
    }
  }
  return codes;
}

std::unique_ptr<Router> whole_api() {
  auto router = std::make_unique<Router>();
  register_api_routes(*router, /*pos_role=*/true);
  return router;
}

// Keys of the TEXTS table of the screens' lib/errors.ts.
std::set<std::string> screen_texts() {
  const std::string source = read_text(fs::path(testing::test_source_dir()) / "apps/pos-desktop/src/lib/errors.ts");
  const auto begin = source.find("const TEXTS");
  const auto end = source.find("\n};", begin);
  const std::string table = source.substr(begin, end - begin);
  static const std::regex key(R"re(\n\s*(?:'((?:[^'\\]|\\.)*)'|(\w+)):\s)re");
  std::set<std::string> keys;
  for (std::sregex_iterator it(table.begin(), table.end(), key), stop; it != stop; ++it) {
    keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return keys;
}

// The API prefixes ("/api/sales") the screens' clients call.
std::set<std::string> screen_prefixes() {
  static const std::regex call(R"re([`'"](/api/[a-z_-]+))re");
  std::set<std::string> prefixes;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(testing::test_source_dir()) / "apps/pos-desktop/src/api")) {
    const std::string source = read_text(entry.path());
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) prefixes.insert((*it)[1]);
  }
  return prefixes;
}

bool under(const std::string& pattern, const std::set<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (pattern == prefix || pattern.starts_with(prefix + "/")) return true;
  }
  return false;
}

TEST(RefusalCodes, TheSourcesAreReadWhole) {
  // A reader that finds nothing would make the checks below pass vacuously.
  const auto codes = raised_codes();
  for (const char* known : {"insufficient_stock", "admin_2fa_invalid", "receipt_access_denied", "Invalid credentials"}) {
    EXPECT_TRUE(codes.contains(known)) << known;
  }
  // A raise with a status hint is told apart from one without.
  EXPECT_TRUE(codes.at("credit_admin_authorization_required").hinted);
  EXPECT_FALSE(codes.at("insufficient_stock").hinted);
  EXPECT_TRUE(screen_texts().contains("insufficient_stock"));
  EXPECT_TRUE(screen_texts().contains("Missing token"));
  EXPECT_TRUE(screen_prefixes().contains("/api/sales"));
  EXPECT_FALSE(whole_api()->declared_statuses().empty());
}

TEST(RefusalCodes, EveryRaisedCodeHasAStatusInARouteTable) {
  std::set<std::string> listed;
  for (const auto& declared : whole_api()->declared_statuses()) {
    listed.insert(declared.code);
    EXPECT_TRUE(declared.status >= 400 && declared.status <= 599) << declared.code << " in " << declared.pattern;
  }
  for (const auto& [code, raised] : raised_codes()) {
    if (kUnlistedOnPurpose.contains(code)) {
      EXPECT_FALSE(listed.contains(code)) << code << " is named here as unlisted, yet a table lists it";
      continue;
    }
    EXPECT_TRUE(listed.contains(code) || raised.hinted)
        << "\"" << code << "\" (raised in " << *raised.files.begin()
        << ") has no status in any route table and is raised without a status hint";
  }
}

// Each route sees one status per code (its own table hides its group's); a
// code the API answers in two ways anywhere must be one of the deliberate
// differences named here.
TEST(RefusalCodes, ACodeHasOneStatusAcrossTheApiUnlessNamedHere) {
  const std::map<std::string, std::set<int>> kDeliberate{
      // The second login step: a missing code is the failed step (401); an
      // approval inside a request is refused (403).
      {"admin_2fa_not_configured", {401, 403}},
      // Named by the path: 404; named inside a body that is otherwise
      // well-formed: 400, as for any wrong value of the body.
      {"customer_not_found", {400, 404}},
      {"store_not_found", {400, 404}},
  };
  std::map<std::string, std::set<int>> statuses;
  std::set<std::string> seen_routes;
  for (const auto& declared : whole_api()->declared_statuses()) {
    const std::string route = declared.method + " " + declared.pattern + " " + declared.code;
    EXPECT_TRUE(seen_routes.insert(route).second) << route << " has two statuses";
    statuses[declared.code].insert(declared.status);
  }
  for (const auto& [code, found] : statuses) {
    if (found.size() == 1) continue;
    auto deliberate = kDeliberate.find(code);
    EXPECT_TRUE(deliberate != kDeliberate.end() && deliberate->second == found)
        << "\"" << code << "\" is answered with " << found.size() << " different statuses";
  }
}

// A code the screens can be answered with is shown in Spanish: a code or an
// English text needs its entry in the screens' table; the API's own Spanish
// sentences (ending in a full stop) pass through as they are.
TEST(RefusalCodes, EveryCodeTheScreensCanReceiveHasASpanishText) {
  const auto texts = screen_texts();
  const auto prefixes = screen_prefixes();
  std::set<std::string> reported;
  for (const auto& declared : whole_api()->declared_statuses()) {
    if (!under(declared.pattern, prefixes) || texts.contains(declared.code)) continue;
    if (declared.code.ends_with(".")) continue;
    if (reported.insert(declared.code).second) {
      ADD_FAILURE() << "\"" << declared.code << "\" (" << declared.pattern
                    << ") has no Spanish text in apps/pos-desktop/src/lib/errors.ts";
    }
  }
}

}  // namespace
}  // namespace tikro::api
