#pragma once
// The program files the installer carries: a folder "payload" beside the
// installer holding the executable, its version.json and everything else
// the program needs.
#include <filesystem>
#include <optional>
#include <string>

namespace tikro::installer {

struct Payload {
  std::filesystem::path folder;      // the folder that holds the executable
  std::filesystem::path executable;
  std::string version;
};

// "payload/TIKRO-Brio" under the resources; else the first "TIKRO-Brio"
// below them in a folder named "payload" (sorted path order); else the first
// below "release/installer-payload". Throws std::runtime_error
// "No se encontro el ejecutable interno de TIKRO." when none is found.
// The version: `version` of version.json beside the executable when not
// empty, else the three numbers of "TIKRO-Brio-Setup-X.Y.Z" in the
// installer's own file name, else "0.0.0".
Payload find_payload(const std::filesystem::path& resources, const std::filesystem::path& installer_file);

}  // namespace tikro::installer
