#pragma once
// A throw-away certificate authority for TLS tests, made with the `openssl` command when the
// test runs (nothing is committed): a root, a server certificate it issued for "localhost"
// and 127.0.0.1, a client certificate it issued, and a self-signed server certificate that
// nothing trusts. Keys are P-256, so making the set stays quick.

#include <filesystem>

#include "core/error.h"

namespace corvane::testing {

struct TestCertificates {
  std::filesystem::path root_certificate;    // the root to trust
  std::filesystem::path server_certificate;  // issued by the root
  std::filesystem::path server_key;
  std::filesystem::path client_certificate;  // issued by the root, for client authentication
  std::filesystem::path client_key;
  std::filesystem::path untrusted_certificate;  // self-signed, same names as the server's
  std::filesystem::path untrusted_key;
};

// Writes the set into `directory` (which must exist). An Io error carries openssl's output.
Result<TestCertificates> make_test_certificates(const std::filesystem::path& directory);

}  // namespace corvane::testing
