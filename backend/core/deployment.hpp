#pragma once
// Addresses of the deployment: the maker's cloud service, download site and
// AI gateway. The hosts are placeholders of this build; a deployment changes
// them here (and the cloud and manifest entries of the build-time defaults
// table, see secure_default.hpp).
#include <string_view>

namespace tikro::core {

// Cloud service base URL when neither the store nor the environment sets one.
inline constexpr std::string_view kOfficialNimbraApiUrl = "https://nimbra.tikro.example";
// Cloud base URLs of earlier releases that stores may still have stored: a
// former test address and two example addresses. They are read as the
// official one (compared after trailing "/" are removed).
inline constexpr std::string_view kLegacyNimbraApiUrls[] = {
    "https://nimbra-test.tikro.example",
    "https://sync.tikro.example",
    "https://sync.tikro.example/api",
};
inline constexpr std::string_view kDefaultUpdateManifestUrl =
    "https://www.tikro.example/downloads/tikro-brio/update.json";
// The only host the AI gateway URL may name.
inline constexpr std::string_view kAiGatewayHost = "www.tikro.example";
inline constexpr std::string_view kDefaultAiGatewayUrl = "https://www.tikro.example/api/tikro/ai";
// The support desk's own address: the reply address of a support request
// whose sender has no e-mail of their own.
inline constexpr std::string_view kSupportDeskEmail = "soporte@tikro.example";
// Central mode only; TLS is required and no password is built in.
inline constexpr std::string_view kDefaultPostgresDsn =
    "postgresql://tikro@db.tikro.example:5432/tikro_brio?sslmode=require";

}  // namespace tikro::core
