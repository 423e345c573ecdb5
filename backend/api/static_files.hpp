#pragma once
// Files of the screen application served over HTTP: content types by
// extension, and resolution of a requested path confined to one folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/api/request.hpp"

namespace tikro::api {

// "text/html; charset=utf-8", "text/javascript; charset=utf-8", "image/png",
// ...; "application/octet-stream" for an unknown extension. Letter case of
// the extension does not matter.
std::string content_type_for(const std::filesystem::path& file);

// The requested path (relative, as it came after the route's prefix) resolved
// against `folder`, following ".." parts and symbolic links. nullopt when the
// result is neither the folder itself nor inside it, or when the path holds a
// NUL byte.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder, std::string_view requested);

// 200 with the file's bytes and the content type of its extension. Throws
// std::runtime_error when the file cannot be read.
HttpResponse file_response(const std::filesystem::path& file);

}  // namespace tikro::api
