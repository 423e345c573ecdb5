/*
 * ZipStreamWriter turns a sequence of calls into ZIP bytes handed to a sink. begin_entry writes a
 * local header with zero CRC and sizes and starts a raw deflate stream. write updates the entry's
 * CRC and plain size and pumps the compressed output. end_entry flushes the stream and writes a
 * data descriptor. finish writes the central directory and the end record from the Entry list kept
 * in State. Calls must run begin_entry, then any number of writes, then end_entry, repeated per
 * entry, before one finish; any other order throws logic_error. Every byte passes through emit,
 * whose running count gives each entry's offset and the directory's offset.
 */
#include "backend/core/zip_stream.hpp"

#include <openssl/crypto.h>
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace tikro::core {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;    // 2.0: deflate
// General purpose flag bit 3: the CRC and sizes follow the data in a descriptor instead of the
// local header.
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint16_t kDeflate = 8;
// Size of the output buffer each deflate call fills.
constexpr std::size_t kOutChunk = 64 * 1024;
// The largest value the 32-bit size and offset fields hold.
constexpr std::uint64_t kLimit = 0xFFFFFFFFull;

// ZIP fields are little-endian: put16(0x0403) appends the bytes 03 04.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The local time as MS-DOS date and time, as ZIP entries carry it.
std::pair<std::uint16_t, std::uint16_t> dos_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // DOS dates cannot go below 1980, so an earlier clock is clamped. Seconds are stored halved:
  // 14:30:59 gives (14<<11)|(30<<5)|29 = 29661.
  const int year = std::max(local.tm_year + 1900, 1980);
  const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return {date, time};
}

// zlib's buffers hold what is compressed: they are wiped before they are freed.
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  // The block is over-allocated by one max_align_t, which keeps malloc's alignment for the pointer
  // returned. Its first word stores the size so that wiping_free knows how much to wipe.
  const std::size_t bytes = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<std::size_t*>(std::malloc(bytes + sizeof(std::max_align_t)));
  if (block == nullptr) return Z_NULL;
  *block = bytes;
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void wiping_free(voidpf, voidpf address) {
  if (address == Z_NULL) return;
  char* block = static_cast<char*>(address) - sizeof(std::max_align_t);
  // The wipe covers the size header as well as the data.
  OPENSSL_cleanse(block, *reinterpret_cast<std::size_t*>(block) + sizeof(std::max_align_t));
  std::free(block);
}

// Each entry is kept until finish writes its central directory record. crc and compressed grow
// while it is written, size counts plain bytes, and offset is where its local header begins.
struct Entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

}  // namespace

// One z_stream is reused for each entry in turn. written counts every byte handed to the sink, so
// it is also the current archive offset.
struct ZipStreamWriter::State {
  std::vector<Entry> entries;
  bool in_entry = false;
  bool finished = false;
  std::uint64_t written = 0;
  z_stream z{};
  std::string out = std::string(kOutChunk, '\0');
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
};

ZipStreamWriter::ZipStreamWriter(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), state_(std::make_unique<State>()) {
  // Every entry carries this one timestamp, taken when the writer is made.
  std::tie(state_->dos_date, state_->dos_time) = dos_now();
}

ZipStreamWriter::~ZipStreamWriter() {
  // Only a still-open entry owns a live deflate stream, because end_entry already ended the
  // others.
  if (state_->in_entry) deflateEnd(&state_->z);
  // The output buffer held compressed data and is wiped.
  OPENSSL_cleanse(state_->out.data(), state_->out.size());
}

namespace {

void emit(const std::function<void(std::string_view)>& sink, std::uint64_t& written, std::string_view bytes) {
  written += bytes.size();
  // The limit is checked before the sink is called, so no byte past 4 GiB is handed on.
  if (written > kLimit) throw std::length_error("the archive would exceed 4 GiB");
  sink(bytes);
}

}  // namespace

void ZipStreamWriter::begin_entry(std::string_view name) {
  State& s = *state_;
  // A finished archive refuses new entries as well.
  if (s.in_entry || s.finished) throw std::logic_error("a ZIP entry is already open");
  s.z = z_stream{};
  s.z.zalloc = wiping_alloc;
  s.z.zfree = wiping_free;
  // Negative window bits select raw deflate, without the zlib header and trailer, which is what
  // ZIP method 8 stores.
  if (deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflate could not start");
  }
  s.in_entry = true;
  // The offset is recorded before the header is emitted, so it is the header's own position;
  // crc32(0, nullptr, 0) gives the starting CRC.
  s.entries.push_back({std::string(name), static_cast<std::uint32_t>(crc32(0, nullptr, 0)), 0, 0, s.written});
  std::string header;
  put32(header, 0x04034b50);
  put16(header, kVersionNeeded);
  put16(header, kDataDescriptor);
  put16(header, kDeflate);
  put16(header, s.dos_time);
  put16(header, s.dos_date);
  put32(header, 0);  // CRC, compressed and plain sizes: in the descriptor
  put32(header, 0);
  put32(header, 0);
  // The name length is followed by a zero extra-field length; the name is written without a
  // terminator.
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, 0);
  header += name;
  emit(sink_, s.written, header);
}

namespace {

// Runs deflate over the input set in `z` with `flush`, handing on the output.
void pump(z_stream& z, std::string& out, int flush, Entry& entry, const std::function<void(std::string_view)>& sink,
          std::uint64_t& written) {
  // Deflate is called again as long as it fills the whole buffer, since more output may be
  // pending. A partly filled buffer means all input taken so far has been flushed as far as this
  // flush mode allows. Only Z_STREAM_ERROR is fatal.
  do {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    const std::size_t produced = out.size() - z.avail_out;
    entry.compressed += produced;
    if (produced > 0) emit(sink, written, std::string_view(out.data(), produced));
  } while (z.avail_out == 0);
}

}  // namespace

void ZipStreamWriter::write(std::string_view data) {
  State& s = *state_;
  if (!s.in_entry) throw std::logic_error("no ZIP entry is open");
  Entry& entry = s.entries.back();
  while (!data.empty()) {
    // zlib takes lengths as uInt, so large data is fed in parts of at most 1 GiB; 2.5 GiB goes as
    // 1, 1 and 0.5 GiB.
    const auto part = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, reinterpret_cast<const Bytef*>(data.data()), part));
    entry.size += part;
    // The size is checked before this part is compressed, so an oversized entry throws before its
    // excess reaches the sink.
    if (entry.size > kLimit) throw std::length_error("a ZIP entry would exceed 4 GiB");
    // zlib's input field is not const, hence the cast.
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.z.avail_in = part;
    pump(s.z, s.out, Z_NO_FLUSH, entry, sink_, s.written);
    data.remove_prefix(part);
  }
}

void ZipStreamWriter::end_entry() {
  State& s = *state_;
  if (!s.in_entry) throw std::logic_error("no ZIP entry is open");
  Entry& entry = s.entries.back();
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  // Z_FINISH with no new input flushes what deflate still holds and ends the stream.
  pump(s.z, s.out, Z_FINISH, entry, sink_, s.written);
  deflateEnd(&s.z);
  // The stream is ended first, so the destructor does not end it again.
  s.in_entry = false;
  std::string descriptor;
  // The descriptor holds its signature, then the CRC, compressed size and plain size as 32-bit
  // values, which matches the zeros in the local header.
  put32(descriptor, 0x08074b50);
  put32(descriptor, entry.crc);
  put32(descriptor, static_cast<std::uint32_t>(entry.compressed));
  put32(descriptor, static_cast<std::uint32_t>(entry.size));
  emit(sink_, s.written, descriptor);
}

void ZipStreamWriter::finish() {
  State& s = *state_;
  if (s.in_entry) throw std::logic_error("a ZIP entry is still open");
  // A second finish writes nothing.
  if (s.finished) return;
  // The directory starts right after the last descriptor.
  const std::uint64_t directory_offset = s.written;
  std::string directory;
  for (const Entry& entry : s.entries) {
    put32(directory, 0x02014b50);
    // The high byte 3 makes readers take the external attributes as a Unix mode.
    put16(directory, (3 << 8) | kVersionNeeded);  // made on Unix
    put16(directory, kVersionNeeded);
    put16(directory, kDataDescriptor);
    put16(directory, kDeflate);
    put16(directory, s.dos_time);
    put16(directory, s.dos_date);
    put32(directory, entry.crc);
    put32(directory, static_cast<std::uint32_t>(entry.compressed));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0100600u << 16);  // a regular file, owner read and write
    put32(directory, static_cast<std::uint32_t>(entry.offset));
    directory += entry.name;
  }
  std::string end;
  // The end record gives disk numbers 0, the entry count twice (this disk and total), then the
  // directory size, its offset and an empty comment.
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(s.entries.size()));
  put16(end, static_cast<std::uint16_t>(s.entries.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);
  emit(sink_, s.written, directory);
  emit(sink_, s.written, end);
  // finished is set only after both parts are emitted, so a throw from emit leaves it false.
  s.finished = true;
}

}  // namespace tikro::core
