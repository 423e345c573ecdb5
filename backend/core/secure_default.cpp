/*
 * Looks up a build-time default by name, reverses its base64 and repeating-key XOR encoding, and
 * returns the caller's fallback when the entry is absent, empty, fails to decode or is not UTF-8.
 */
#include "backend/core/secure_default.hpp"

#include <array>
#include <utility>

#include "backend/core/encoding.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::core {
namespace {

// The table key; scripts/encode_default.py reads it from this line.
constexpr std::string_view kTableKeyHex = "46693157f2032168e1bb8eb188ff6d36a19d5ade2348bbf5671bd54c";

// Deployment defaults. Regenerate an entry with scripts/encode_default.py.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTable{{
    {"NIMBRA_SYNC_URL", "Lh1FJ4E5DkeP0uPT+p5DQsj2KLENLcOUCmu5KQ=="},
    {"NIMBRA_TIKRO_CLIENT_SECRET", ""},
    {"JWT_SECRET", ""},
    {"SECRET_ENCRYPTION_KEY", ""},
    {"TIKRO_UPDATE_MANIFEST_URL", "Lh1FJ4E5DkeWzPmf/JYGRM6zP6ZCJcuZAjSxIzEHXTiTZ1JHldLlw+fSD0TI8nWrUyzagQI1vz8pBw=="},
}};

}  // namespace

std::string secure_default(std::string_view name, std::string_view fallback) {
  std::string_view entry;
  // The scan does not stop at a match, so a name listed twice resolves to its last entry.
  for (const auto& [key, value] : kTable) {
    if (key == name) entry = value;
  }
  if (entry.empty()) return std::string(fallback);
  auto bytes = base64_decode(entry);
  static const std::string table_key = *hex_decode(kTableKeyHex);
  if (!bytes) return std::string(fallback);
  // Byte i is combined with key byte i modulo the key length, so the key repeats across values
  // longer than it.
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] ^= table_key[i % table_key.size()];
  if (!is_valid_utf8(*bytes)) return std::string(fallback);
  return *bytes;
}

}  // namespace tikro::core
