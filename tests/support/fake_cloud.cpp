#include "tests/support/fake_cloud.hpp"

namespace tikro::testing {

FakeCloud::FakeCloud(std::optional<Tls> tls) : FakePeer(std::move(tls)) {
  answer(kHealthPath, {200, R"({"ok":true,"message":"Nimbra en linea"})"});
  answer(kUploadPath, {200, R"({"ok":true,"file_name":"remote.tikrobackup"})"});
  // The support desk answers an accepted form with a redirect.
  answer(kSupportPath, {302, "", "text/html", {{"Location", "/soporte-gracias.php"}}});
}

}  // namespace tikro::testing
