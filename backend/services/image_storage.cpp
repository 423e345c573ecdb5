/*
 * Maps product barcodes to picture files in the inventory folder. image_location turns a checked
 * barcode into a relative location. resolve_image turns a location into an absolute path that must
 * lie directly in the picture folder, and write_image only writes through that check. read_image
 * takes an already built path and tells a missing file apart from an unreadable one.
 */
#include "backend/services/image_storage.hpp"

#include <array>
#include <system_error>

#include "backend/core/ascii.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/error.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/read_file.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;

using core::refuse;

constexpr std::size_t kMaxBarcodeLength = 80;

bool barcode_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Names that Windows reserves for devices: a file so named cannot be made there.
bool reserved_device_name(std::string_view barcode) {
  const std::string upper = core::ascii_upper(barcode);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == name) return true;
  }
  // Only four-character names count: "com7" and "LPT0" match, while "COM10" and "COMX" do not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

fs::path inventory_directory() {
  const fs::path folder = core::home_folder() / "Documents" / "Tikro" / "inventarios";
  fs::create_directories(folder);
  return folder;
}

std::string image_location(const std::optional<std::string>& barcode) {
  // Every failing rule, whether absent, empty, too long, a bad character or a device name, gives
  // the same code.
  if (!barcode || barcode->empty() || barcode->size() > kMaxBarcodeLength) refuse(kImageBarcodeRequired);
  for (char c : *barcode) {
    if (!barcode_character(c)) refuse(kImageBarcodeRequired);
  }
  if (reserved_device_name(*barcode)) refuse(kImageBarcodeRequired);
  return std::string(kImageFolderName) + "/" + *barcode + ".webp";
}

fs::path resolve_image(std::string_view location) {
  // The root is made canonical too, so both sides of the comparison below have links resolved.
  // weakly_canonical still accepts a file that does not exist yet, as a first write needs.
  const fs::path root = fs::canonical(inventory_directory());
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(root / fs::path(location), error);
  if (error) refuse(kInvalidImagePath);
  // The parent must equal the picture folder exactly: "imagen de inventario/../x.webp" resolves
  // into the root and "imagen de inventario/a/x.webp" one level deeper, and both are refused.
  if (resolved.parent_path() != root / std::string(kImageFolderName) ||
      core::ascii_lower(resolved.extension().string()) != ".webp") {
    refuse(kInvalidImagePath);
  }
  return resolved;
}

fs::path write_image(std::string_view location, std::string_view bytes) {
  const fs::path target = resolve_image(location);
  fs::create_directories(target.parent_path());
  core::write_file_atomically(target, bytes,
                              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  return target;
}

std::optional<std::string> read_image(const fs::path& path) {
  // A missing file is nothing; an existing file that cannot be read is an io_error rather than
  // nothing.
  if (!fs::exists(path)) return std::nullopt;
  auto bytes = core::read_file(path);
  if (!bytes) throw std::system_error(std::make_error_code(std::errc::io_error), "read " + path.string());
  return bytes;
}

}  // namespace tikro::services
