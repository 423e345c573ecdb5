#pragma once
// Where product pictures live: the store's inventory folder
// ("~/Documents/Tikro/inventarios" on this system) and its subfolder
// "imagen de inventario", one WebP file per product named after its barcode.
// Locations are relative texts with a forward slash, as stored in
// `products.image_path`; every path built from one is checked to lie
// directly in the picture folder before it is read or written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::services {

inline constexpr std::string_view kImageBarcodeRequired = "image_barcode_required";
inline constexpr std::string_view kInvalidImagePath = "invalid_image_path";
inline constexpr std::string_view kImageFilenameExists = "image_filename_exists";
inline constexpr std::string_view kImageStorageUnavailable = "image_storage_unavailable";
inline constexpr std::string_view kImageFolderName = "imagen de inventario";

// The inventory folder, created with its parents on every call; throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path inventory_directory();

// "imagen de inventario/{barcode}.webp" for a barcode of 1 to 80 characters
// from A-Z, a-z, 0-9, "_" and "-" that is not a reserved device name (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9 in any case); else "image_barcode_required".
std::string image_location(const std::optional<std::string>& barcode);

// The absolute path of a location, links followed; "invalid_image_path" when
// it does not lie directly in the picture folder or does not end in ".webp"
// (any letter case).
std::filesystem::path resolve_image(std::string_view location);

// Replaces the file at the location in one step (temporary file beside it,
// then rename; the temporary never survives). Returns its path. Throws
// std::system_error / filesystem_error on an operating-system failure.
std::filesystem::path write_image(std::string_view location, std::string_view bytes);

// The file's bytes, or nothing when there is no file there.
std::optional<std::string> read_image(const std::filesystem::path& path);

}  // namespace tikro::services
