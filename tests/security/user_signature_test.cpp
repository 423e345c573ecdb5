#include "backend/security/user_signature.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace tikro::security {
namespace {

// id is set, yet it is absent from the expected text, so the row id is not part of what is signed.
UserRecord golden_user() {
  UserRecord user;
  user.id = 12;
  user.store_id = 3;
  user.email = "ana/b@tienda.co";
  // "Ñ", "ñ", a tab, an emoji, DEL, a quote, a backslash, U+0001 and U+2028.
  user.full_name = "Ana \xc3\x91u\xc3\xb1" "ez\t\xf0\x9f\x98\x80\x7f\"\\\x01\xe2\x80\xa8";
  user.username = "ana\b\f\n\r";
  user.password_hash = "pbkdf2_sha256$1$ab$cd";
  // A missing pin hash appears as an empty string in the signing text.
  user.pin_hash = std::nullopt;
  user.security_code = "enc:v1:gAAA";
  user.is_active = true;
  user.two_factor_enabled = false;
  user.roles = {"store_admin", "operator", "\xc3\x89mile", "Zeta"};
  return user;
}

TEST(UserSignature, SigningTextIsTheCanonicalAsciiJson) {
  const std::string expected =
      R"({"email":"ana/b@tienda.co","full_name":"Ana \u00d1u\u00f1ez\t\ud83d\ude00\u007f\"\\\u0001\u2028",)"
      R"("is_active":true,"password_hash":"pbkdf2_sha256$1$ab$cd","pin_hash":"",)"
      R"("roles":["Zeta","operator","store_admin","\u00c9mile"],"security_code":"enc:v1:gAAA","store_id":3,)"
      R"("two_factor_enabled":false,"username":"ana\b\f\n\r"})";
  EXPECT_EQ(user_signing_text(golden_user(), false), expected);
  // The current form is "v2:" followed by 64 lower-case hex characters.
  EXPECT_EQ(user_signature(golden_user(), "signing-secret", false),
            "v2:615fc0b2ebaec49538a40a42ab32c5e14c637469ce9b3edbce67088c9874bde6");
}

TEST(UserSignature, OlderFormLeavesOutTwoFactorAndHasNoPrefix) {
  UserRecord user = golden_user();
  user.store_id = std::nullopt;
  user.email = "";
  const std::string expected =
      R"({"email":"","full_name":"Ana \u00d1u\u00f1ez\t\ud83d\ude00\u007f\"\\\u0001\u2028",)"
      R"("is_active":true,"password_hash":"pbkdf2_sha256$1$ab$cd","pin_hash":"",)"
      R"("roles":["Zeta","operator","store_admin","\u00c9mile"],"security_code":"enc:v1:gAAA","store_id":null,)"
      R"("username":"ana\b\f\n\r"})";
  // A store_id with no value becomes null, while a missing pin hash becomes an empty string.
  EXPECT_EQ(user_signing_text(user, true), expected);
  EXPECT_EQ(user_signature(user, "signing-secret", true),
            "a82d248a6c50d3fd4259706b3fb8dfa5a74c2cc181b7ae7b08c805073816cd6a");
  // A missing e-mail and an empty one sign alike.
  user.email = std::nullopt;
  EXPECT_EQ(user_signing_text(user, true), expected);
}

TEST(UserSignature, BytesThatAreNotUtf8StayDistinctFromTheCharactersTheyResemble) {
  UserRecord latin1 = golden_user();
  latin1.full_name = "Jos\xe9";  // a Latin-1 byte, not UTF-8
  UserRecord utf8 = golden_user();
  utf8.full_name = "Jos\xc3\xa9";
  EXPECT_NE(user_signing_text(latin1, false).find(R"("full_name":"Jos\udce9")"), std::string::npos);
  EXPECT_NE(user_signing_text(utf8, false).find(R"("full_name":"Jos\u00e9")"), std::string::npos);
  // Overlong forms and encoded surrogates are not UTF-8 either.
  UserRecord odd = golden_user();
  odd.full_name = "\xc0\xaf\xed\xa0\x80";
  EXPECT_NE(user_signing_text(odd, false).find(R"("full_name":"\udcc0\udcaf\udced\udca0\udc80")"),
            std::string::npos);
}

TEST(UserSignature, AnyEditOfASignedColumnBreaksTheSignature) {
  UserRecord signed_user = golden_user();
  signed_user.integrity_signature = user_signature(signed_user, "current", false);
  // The unedited row must verify first, or each false result below would prove nothing.
  ASSERT_TRUE(verify_user_signature_with(signed_user, "current", {}));

  struct Case {
    const char* name;
    std::function<void(UserRecord&)> edit;
  };
  // One edit for each signed column, plus edits to the signature field itself.
  const Case cases[] = {
      {"password hash", [](UserRecord& u) { u.password_hash = "pbkdf2_sha256$1$ab$ce"; }},
      {"pin hash", [](UserRecord& u) { u.pin_hash = "pbkdf2_sha256$1$ab$cd"; }},
      {"added role", [](UserRecord& u) { u.roles.push_back("operator"); }},
      {"removed role", [](UserRecord& u) { u.roles.pop_back(); }},
      {"store", [](UserRecord& u) { u.store_id = 4; }},
      {"no store", [](UserRecord& u) { u.store_id = std::nullopt; }},
      {"deactivated", [](UserRecord& u) { u.is_active = false; }},
      {"two-factor", [](UserRecord& u) { u.two_factor_enabled = true; }},
      {"security code cleared", [](UserRecord& u) { u.security_code = std::nullopt; }},
      {"username", [](UserRecord& u) { u.username = "admin"; }},
      {"full name", [](UserRecord& u) { u.full_name = "Ana"; }},
      {"e-mail", [](UserRecord& u) { u.email = "otra@tienda.co"; }},
      {"signature upper-cased", [](UserRecord& u) {
         // Upper-casing the hex makes verification fail, so the signature comparison is
         // case-sensitive.
         for (auto& c : *u.integrity_signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"signature removed", [](UserRecord& u) { u.integrity_signature = std::nullopt; }},
      {"signature empty", [](UserRecord& u) { u.integrity_signature = ""; }},
  };
  for (const auto& c : cases) {
    UserRecord edited = signed_user;
    c.edit(edited);
    // A legacy secret is also offered, showing that an edit is not rescued by trying other keys.
    EXPECT_FALSE(verify_user_signature_with(edited, "current", {"legacy"})) << c.name;
    // Re-signing by the program makes the row valid again.
    edited.integrity_signature = user_signature(edited, "current", false);
    EXPECT_TRUE(verify_user_signature_with(edited, "current", {})) << c.name;
  }
}

TEST(UserSignature, OlderSecretsAndTheOlderFormStillVerify) {
  UserRecord user = golden_user();
  user.integrity_signature = user_signature(user, "legacy-2", false);
  // Legacy secrets are tried after the current one; without legacy-2 in the list the row fails.
  EXPECT_TRUE(verify_user_signature_with(user, "current", {"legacy-1", "legacy-2"}));
  EXPECT_FALSE(verify_user_signature_with(user, "current", {"legacy-1"}));

  user.integrity_signature = user_signature(user, "current", true);
  // An older-form signature is recognised by its text alone, since it has no prefix.
  EXPECT_TRUE(is_legacy_signature(*user.integrity_signature));
  EXPECT_TRUE(verify_user_signature_with(user, "current", {}));
  // The older form does not cover the two-factor flag...
  user.two_factor_enabled = true;
  EXPECT_TRUE(verify_user_signature_with(user, "current", {}));
  // ...but does cover everything else.
  user.password_hash += "0";
  EXPECT_FALSE(verify_user_signature_with(user, "current", {}));
  // A current-form text with the prefix removed is not an older signature.
  UserRecord other = golden_user();
  // Removing "v2:" leaves 64 hex characters shaped like an older signature, but they were computed
  // over the current-form text, so they do not match.
  other.integrity_signature = user_signature(other, "current", false).substr(3);
  EXPECT_FALSE(verify_user_signature_with(other, "current", {}));
}

}  // namespace
}  // namespace tikro::security
