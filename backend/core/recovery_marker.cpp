/*
 * Joins the marker's fixed relative path onto data_root, which creates the root folder.
 */
#include "backend/core/recovery_marker.hpp"

#include "backend/core/paths.hpp"

namespace tikro::core {

std::filesystem::path recovery_marker_path() {
  return data_root() / "local" / "sqlite" / "recovery-required.json";
}

}  // namespace tikro::core
