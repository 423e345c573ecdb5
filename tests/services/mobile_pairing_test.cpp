// The pieces of a phone pairing that need no store: the key, the session
// identifier, the payload and its app link, the QR image, the local address.
#include "backend/services/mobile_pairing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "backend/core/encoding.hpp"
#include "backend/core/process.hpp"
#include "backend/security/qr_code.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::services {
namespace {

// Each key must be 50 characters long and use only the 62-character alphabet. All 2000 keys must
// differ, and every alphabet character must appear with a count inside a narrow band.
TEST(MobilePairingKey, FiftyCharactersDrawnEvenlyFromTheAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::map<char, int> seen;
  std::set<std::string> keys;
  constexpr int kKeys = 2000;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = new_pairing_key();
    ASSERT_EQ(key.size(), 50u);
    for (char c : key) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << key;
      ++seen[c];
    }
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
  // All 62 characters must turn up at least once. A generator that never reaches some symbols
  // fails here even when the other counts look even.
  EXPECT_EQ(seen.size(), alphabet.size());
  // 100000 draws, about 1613 of each; a modulo bias would give the first
  // eight characters a third more than the others.
  for (const auto& [c, count] : seen) {
    // The band 1400..1830 sits about 13% either side of the even share of 1613. A third more,
    // about 2150, lands well above the upper bound.
    EXPECT_GT(count, 1400) << c;
    EXPECT_LT(count, 1830) << c;
  }
}

// 32 random bytes are 256 bits, and unpadded base64url needs ceil(256 / 6) = 43 characters for
// them. That is why the length is fixed at 43.
TEST(MobilePairingSession, IdentifiersAre43UrlSafeCharacters) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_mobile_session_id();
    ASSERT_EQ(id.size(), 43u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Decoding back to exactly 32 bytes shows the identifier is an unpadded base64url encoding of
    // 32 bytes.
    EXPECT_EQ(core::base64url_decode(id)->size(), 32u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

// The expected link pins the member order of the compact JSON and the fixed ports: 8011 for the
// API and 5173 for the point of sale. It also pins the constant register, app and login fields.
// Only the host, key and session come from the arguments, and the JSON is base64url encoded
// without padding.
TEST(MobilePairingPayload, TheAppLinkCarriesTheCompactPayloadInItsOrder) {
  const std::string key(50, 'k');
  const auto payload = pairing_payload("10.0.0.7", key, "sesion");
  EXPECT_EQ(pairing_app_link(payload),
            "tikro-pulso://pair?data=" +
                core::base64url_encode(
                    R"({"type":"tikro-brio-mobile-pairing","version":1,"api_url":"http://10.0.0.7:8011",)"
                    R"("pos_url":"http://10.0.0.7:5173","cash_register":"Tikro Sendo","pairing_key":")" +
                        key +
                        R"(","client_app":"tikro-pulso","login_mode":"admin_totp_mobile","mobile_session_id":"sesion"})",
                    false));
  EXPECT_EQ(pairing_app_link(payload).find('='), pairing_app_link(payload).find("data=") + 4) << "no padding";
}

TEST(MobilePairingPayload, TheQrImageReadsBackAsTheAppLink) {
  // The round trip needs the zbarimg decoder at this fixed path. Without it the test is skipped
  // rather than failed.
  if (!std::filesystem::exists("/usr/bin/zbarimg")) {
    GTEST_SKIP() << "zbarimg (Debian package zbar-tools) is not installed; scripts/setup.sh installs it";
  }
  // A real random key and session make the QR hold a link of full length.
  const std::string link = pairing_app_link(pairing_payload("192.168.1.40", new_pairing_key(), new_mobile_session_id()));
  const std::string uri = security::text_qr_data_uri(link);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(uri.starts_with(prefix));
  testing::TempDir folder("qr", std::filesystem::temp_directory_path());
  // The data URI carries a base64 PNG. The prefix is cut off and the rest decoded into the image
  // bytes that the decoder reads from disk.
  testing::write_file(folder / "qr.png", *core::base64_decode(uri.substr(prefix.size())));
  core::ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  // --raw prints only the decoded text and -q drops the status lines, so the output is the link
  // plus a line ending. The 30 second timeout stops a hung decoder from stalling the suite.
  const auto read = core::hidden_run_captured({"/usr/bin/zbarimg", "--raw", "-q", (folder / "qr.png").string()}, options);
  ASSERT_EQ(read.exit_code, 0);
  std::string text = read.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  EXPECT_EQ(text, link);
}

// A "mobile" source is always a phone. A "pos" source is a phone only for the listed register
// names, compared case-sensitively, so "tikro sendo" in lower case does not match. An empty source
// is not a phone.
TEST(MobilePairingCaller, PhoneTokensAreKnownByTheirSourceOrRegister) {
  struct Case {
    std::string source, cash_register;
    bool phone;
  };
  const Case cases[] = {
      {"mobile", "", true},     {"pos", "Tikro Sendo", true}, {"pos", "Caja 2", true},
      {"pos", "Caja 1", false}, {"", "", false},              {"pos", "tikro sendo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_phone_caller(c.source, c.cash_register), c.phone) << c.source << c.cash_register;
}

// The two probe answers of one case (the default route, and what the host name resolves to) and
// the address local_ipv4 should pick from them.
struct AddressCase {
  std::string name;
  std::optional<std::string> route;
  std::vector<std::string> resolved;
  std::optional<std::string> expected;
};

TEST(LocalAddress, TheRouteThenTheHostNameThenNothing) {
  const AddressCase cases[] = {
      {"route", "192.168.1.40", {"10.0.0.9"}, "192.168.1.40"},
      {"host name", std::nullopt, {"10.0.0.9"}, "10.0.0.9"},
      {"loopback names skipped", std::nullopt, {"127.0.1.1", "10.0.0.9"}, "10.0.0.9"},
      {"only loopback", std::nullopt, {"127.0.1.1"}, std::nullopt},
      {"no network", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The probe's three callbacks give the default-route address, the host name, and a resolver
    // from name to addresses. local_ipv4 takes the route first. Without a route it takes the first
    // resolved address outside loopback, and with none it returns nullopt.
    LocalAddressProbe probe{[&] { return c.route; }, [] { return std::string("mostrador"); },
                            [&](const std::string& host) {
                              // The resolver must be asked for exactly the name that the host-name
                              // callback returned.
                              EXPECT_EQ(host, "mostrador");
                              return c.resolved;
                            }};
    EXPECT_EQ(local_ipv4(probe), c.expected) << c.name;
  }
}

TEST(LocalAddress, WithoutANetworkThePairingUrlsNameLoopback) {
  const LocalAddressProbe offline{[] { return std::optional<std::string>(); }, [] { return std::string("pc"); },
                                  [](const std::string&) { return std::vector<std::string>{}; }};
  const auto payload = pairing_payload(local_ipv4(offline).value_or(kLoopbackAddress), new_pairing_key(), "s");
  EXPECT_EQ(payload["api_url"], "http://127.0.0.1:8011");
  EXPECT_EQ(payload["pos_url"], "http://127.0.0.1:5173");
}

}  // namespace
}  // namespace tikro::services
