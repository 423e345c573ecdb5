#pragma once
// The build-time defaults table. Each entry is stored as the standard base64
// of the value's UTF-8 bytes combined by XOR with a repeating 28-byte key of
// the build; scripts/encode_default.py makes new entries. Names in the table:
// NIMBRA_SYNC_URL, NIMBRA_TIKRO_CLIENT_SECRET, JWT_SECRET,
// SECRET_ENCRYPTION_KEY, TIKRO_UPDATE_MANIFEST_URL (the three secret entries
// are empty). The installer reads the same table.
#include <string>
#include <string_view>

namespace tikro::core {

// The decoded entry, or `fallback` when the name is unknown, its entry is
// empty, or it does not decode to valid UTF-8.
std::string secure_default(std::string_view name, std::string_view fallback);

}  // namespace tikro::core
