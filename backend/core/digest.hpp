#pragma once
// SHA-256 and HMAC-SHA256 over byte strings (OpenSSL). Results are the raw
// 32 bytes; use core::hex_encode for the lowercase hexadecimal text. And the
// wiping of a secret's bytes before its text is dropped.
#include <string>
#include <string_view>

namespace tikro::core {

std::string sha256(std::string_view bytes);

// SHA-256 of a stream of chunks (a download, a large file), so that no
// whole file is ever held in memory.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view chunk);
  // The raw 32 bytes; the stream is used up.
  std::string finish();

 private:
  void* context_;
};
std::string hmac_sha256(std::string_view key, std::string_view message);

// Overwrites the text's bytes (in a way the compiler keeps); the size stays.
void cleanse(std::string& secret);

}  // namespace tikro::core
