/*
 * Maps file extensions to content types, confines a requested path to one folder, and reads a file
 * into a response. A caller resolves the request with resolve_inside first and then reads the path
 * it returned. file_response takes its content type from that same path's extension.
 */
#include "backend/api/static_files.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "backend/core/ascii.hpp"
#include "backend/core/read_file.hpp"

namespace tikro::api {

// The map is built once, on the first call. std::less<> allows the lookup without building another
// key.
std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string, std::less<>> kTypes{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/x-wav"},
      {".mp4", "video/mp4"},
  };
  // extension() keeps only the last suffix, so "data.tar.gz" looks up ".gz" and gets
  // application/octet-stream, and "logo.PNG" lowers to ".png". A name with no dot looks up an
  // empty key, which is not in the map.
  auto it = kTypes.find(core::ascii_lower(file.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder, std::string_view requested) {
  // A NUL byte is refused before any path work is done.
  if (requested.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  // The folder is made canonical as well, so a symbolic link in the folder's own path does not
  // make every target compare as outside.
  auto root = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  // A leading "/" would make the request an absolute path; it is then simply
  // outside the folder unless it names a place inside it.
  auto target = std::filesystem::weakly_canonical(root / std::filesystem::path(requested), error);
  if (error) return std::nullopt;
  // The paths are compared part by part, not as text. For example, root "/srv/app" against
  // "/srv/app2/x" differs at the last part and is refused, where a string prefix test would accept
  // it. A target equal to root passes.
  auto mismatch = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (mismatch.first != root.end()) return std::nullopt;
  // weakly_canonical keeps a trailing empty part for "dir/"; it is still inside.
  return target;
}

HttpResponse file_response(const std::filesystem::path& file) {
  auto bytes = core::read_file(file);
  // The error message names only the file, not its full path.
  if (!bytes) throw std::runtime_error("cannot read " + file.filename().string());
  return HttpResponse::text(std::move(*bytes), 200, content_type_for(file));
}

}  // namespace tikro::api
