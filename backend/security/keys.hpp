#pragma once
// Which runtime secret keys what. `jwt_secret` signs tokens. The field key
// material, `secret_encryption_key` or `jwt_secret` when that is empty,
// encrypts two-factor secrets and keys the row signatures. Readers of stored
// data also try the secrets of older installations, in order.
#include <string>
#include <vector>

namespace tikro::security {

std::string token_secret();
std::string field_key_material();
// Built anew on each call (it reads the runtime-secret file): call it only
// after the current key failed.
std::vector<std::string> legacy_key_materials();

}  // namespace tikro::security
