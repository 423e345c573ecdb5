/*
 * Checks secure_default. Names in its table yield built-in addresses, while the secret names and
 * unknown names return the caller's fallback, including an empty one. Matching is exact, so a
 * lower-case spelling falls back too. A second test checks that the update manifest default is an
 * https address ending in the download path.
 */
#include "backend/core/secure_default.hpp"

#include <gtest/gtest.h>

#include "backend/core/deployment.hpp"

namespace tikro::core {
namespace {

TEST(SecureDefault, TableEntriesDecodeAndSecretsFallBack) {
  struct Case {
    std::string name, fallback, expected;
  };
  const Case cases[] = {
      {"NIMBRA_SYNC_URL", "fb", std::string(kOfficialNimbraApiUrl)},
      {"TIKRO_UPDATE_MANIFEST_URL", "fb", std::string(kDefaultUpdateManifestUrl)},
      {"NIMBRA_TIKRO_CLIENT_SECRET", "fb", "fb"},
      {"JWT_SECRET", "", ""},
      {"SECRET_ENCRYPTION_KEY", "fb", "fb"},
      {"UNKNOWN_NAME", "fallback", "fallback"},
      {"nimbra_sync_url", "names are exact", "names are exact"},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_default(c.name, c.fallback), c.expected) << c.name;
}

TEST(SecureDefault, ManifestDefaultHasTheDownloadPath) {
  EXPECT_TRUE(secure_default("TIKRO_UPDATE_MANIFEST_URL", "").ends_with("/downloads/tikro-brio/update.json"));
  EXPECT_TRUE(secure_default("TIKRO_UPDATE_MANIFEST_URL", "").starts_with("https://"));
}

}  // namespace
}  // namespace tikro::core
