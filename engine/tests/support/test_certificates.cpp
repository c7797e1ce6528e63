/*
 * Builds each certificate with one run of the openssl command, which writes the key and the
 * certificate straight to files. The root comes first because the server and client runs read its
 * certificate and key to sign with. The first failure ends the sequence and is returned, leaving
 * files already written in place.
 */
#include "support/test_certificates.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"

namespace corvane::testing {
namespace {

// `arguments` must not be empty, as its first entry names the subcommand in the error text, for
// example "openssl req failed: …". A run that could not be carried out passes on its own error; a
// non-zero exit becomes an Io error.
Result<void> openssl(std::vector<std::string> arguments) {
  platform::ProcessSpec spec;
  spec.argv = {"openssl"};
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  spec.environment = platform::current_environment();
  auto result = platform::run_process(spec, {.timeout = std::chrono::seconds(30)});
  if (!result) return fail(result.error());
  if (result->exit_code != 0) {
    return fail(EngineError::io(fmt::format("openssl {} failed: {}", arguments.front(), result->stderr_text)));
  }
  return {};
}

// A P-256 key and a certificate for `subject`: self-signed, or issued by `issuer` when given.
Result<void> make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                              const std::string& subject, const std::vector<std::string>& extensions,
                              const std::filesystem::path* issuer_certificate = nullptr,
                              const std::filesystem::path* issuer_key = nullptr) {
  // `-x509` yields a certificate instead of a signing request, and `-nodes` leaves the key
  // unencrypted so that no passphrase is asked for. The certificate is valid for 2 days.
  std::vector<std::string> arguments = {"req",     "-x509", "-newkey",          "ec",        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                                        "-out",    certificate.string(), "-days", "2",     "-subj", subject};
  // Only the certificate pointer is tested, so an issuer's key must always be passed with it.
  if (issuer_certificate != nullptr) {
    arguments.insert(arguments.end(), {"-CA", issuer_certificate->string(), "-CAkey", issuer_key->string()});
  }
  // Two extensions add four arguments, an `-addext` before each.
  for (const auto& extension : extensions) arguments.insert(arguments.end(), {"-addext", extension});
  return openssl(std::move(arguments));
}

}  // namespace

Result<TestCertificates> make_test_certificates(const std::filesystem::path& directory) {
  TestCertificates set{
      .root_certificate = directory / "root.pem",
      .server_certificate = directory / "server.pem",
      .server_key = directory / "server.key",
      .client_certificate = directory / "client.pem",
      .client_key = directory / "client.key",
      .untrusted_certificate = directory / "untrusted.pem",
      .untrusted_key = directory / "untrusted.key",
  };
  // Needed for signing only: the file stays in the directory but is not part of the returned set.
  const auto root_key = directory / "root.key";
  const std::string server_names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  if (auto made = make_certificate(set.root_certificate, root_key, "/CN=Corvane Test Root", {}); !made) {
    return fail(made.error());
  }
  if (auto made = make_certificate(set.server_certificate, set.server_key, "/CN=localhost",
                                   {server_names, "basicConstraints=critical,CA:FALSE", "extendedKeyUsage=serverAuth"},
                                   &set.root_certificate, &root_key);
      !made) {
    return fail(made.error());
  }
  if (auto made = make_certificate(set.client_certificate, set.client_key, "/CN=corvane-test-client",
                                   {"basicConstraints=critical,CA:FALSE", "extendedKeyUsage=clientAuth"},
                                   &set.root_certificate, &root_key);
      !made) {
    return fail(made.error());
  }
  // No issuer is passed, so it signs itself. Having the server's names, it is rejected for lack of
  // trust and not for a name mismatch.
  if (auto made = make_certificate(set.untrusted_certificate, set.untrusted_key, "/CN=localhost", {server_names});
      !made) {
    return fail(made.error());
  }
  return set;
}

}  // namespace corvane::testing
