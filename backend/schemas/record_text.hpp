#pragma once
// A compact JSON writer for answers too large or too frequent to build as a
// JSON tree first: members are appended to a text in the order written, so
// the caller writes keys in the order the tree would have them (nlohmann's
// objects: by key). Keys are our own constants; texts are escaped as the
// JSON writer of the answers does (UTF-8 kept as it is, invalid UTF-8
// replaced).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::schemas {

class RecordText {
 public:
  explicit RecordText(std::string& out) : out_(out) {}

  void begin() {
    out_ += '{';
    first_ = true;
  }
  void end() { out_ += '}'; }

  void text(std::string_view key, std::string_view value);
  void text(std::string_view key, const std::optional<std::string>& value);
  void integer(std::string_view key, std::int64_t value);
  void integer(std::string_view key, const std::optional<std::int64_t>& value);
  void boolean(std::string_view key, bool value);
  void null(std::string_view key);
  // Writes the key; the caller appends the member's value (a list, another
  // record) to the text right after.
  std::string& member(std::string_view key) {
    this->key(key);
    return out_;
  }

 private:
  void key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

}  // namespace tikro::schemas
