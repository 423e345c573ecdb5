#pragma once
// A certificate authority made at test time (EC P-256 keys, OpenSSL's C API)
// that issues server certificates for loopback peers, so TLS tests verify
// certificates exactly as the program does against the real services.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tikro::testing {

struct ServerCertificate {
  std::filesystem::path cert_file;  // PEM
  std::filesystem::path key_file;   // PEM, unencrypted
};

class TestCertificateAuthority {
 public:
  // Writes "{name}.pem" (the authority's certificate) into `folder`.
  TestCertificateAuthority(std::filesystem::path folder, std::string name = "test-ca");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The PEM file to trust.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // A certificate for the given subject alternative names; an entry that
  // reads as an IP address becomes an IP entry, any other a DNS entry.
  ServerCertificate issue(const std::string& stem,
                          const std::vector<std::string>& names = {"127.0.0.1", "localhost"}) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace tikro::testing
