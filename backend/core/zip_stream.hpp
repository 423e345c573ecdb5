#pragma once
// A ZIP archive written front to back, without seeking: each entry is
// deflated as its parts arrive, and its CRC and sizes follow its data in a
// data descriptor (general purpose flag bit 3), as every ZIP reader accepts.
// The archive's bytes go to a sink, so an archive can be encrypted or
// uploaded while it is made, whatever its size; the buffers are wiped when
// the writer ends. Entries and the archive stay below 4 GiB (no ZIP64).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tikro::core {

class ZipStreamWriter {
 public:
  explicit ZipStreamWriter(std::function<void(std::string_view)> sink);
  ~ZipStreamWriter();
  ZipStreamWriter(const ZipStreamWriter&) = delete;
  ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

  // Starts an entry named `name` (ASCII; the previous entry must be ended).
  void begin_entry(std::string_view name);
  void write(std::string_view data);
  void end_entry();
  // Writes the central directory; nothing may be added after.
  void finish();

 private:
  struct State;
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<State> state_;
};

}  // namespace tikro::core
