#pragma once
// The maker's cloud service as the program sees it, on loopback: health,
// backup upload and the support form answer by default as a healthy service
// would; each test replaces the answers it needs through answer().
#include <optional>
#include <string>

#include "tests/support/fake_peer.hpp"

namespace tikro::testing {

class FakeCloud : public FakePeer {
 public:
  static constexpr const char* kHealthPath = "/api/tikro/health.php";
  static constexpr const char* kUploadPath = "/api/tikro/backups/upload.php";
  static constexpr const char* kSupportPath = "/soporte-tiendas.php";

  explicit FakeCloud(std::optional<Tls> tls = std::nullopt);

  // The cloud base URL a store would configure (no "/api").
  std::string cloud_url() const { return base_url(); }
};

}  // namespace tikro::testing
