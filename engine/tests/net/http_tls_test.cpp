/*
 * Runs the HTTP client against loopback TLS servers whose certificates are made afresh in a
 * temporary directory, then checks what HttpClient::create turns down. The first test sends to the
 * servers with clients that differ only in the root and identity they were given, so each refusal
 * can be tied to one missing piece. The second sends no request: unusable files must come back as
 * errors from create itself.
 */
#include <httplib.h>
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::LoopbackTlsFiles;

// A failed create is recorded with EXPECT because ASSERT returns without a value and so cannot
// stand in a function that has a result. The default client returned in that case lets the caller
// run on in a test already marked as failed.
HttpClient make_client(const HttpClientOptions& options) {
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client) << client.error().message();
  return client ? *client : HttpClient();
}

TEST(HttpTls, ExtraRootClientCertificateAndUntrustedServers) {
  testing::TempDir dir;
  auto made = testing::make_test_certificates(dir.path());
  ASSERT_TRUE(made) << made.error().message();
  const auto& certs = *made;

  // The trusted server insists on a client certificate from the same root.
  LoopbackServer trusted(LoopbackTlsFiles{certs.server_certificate, certs.server_key, certs.root_certificate});
  trusted.routes().Get("/who", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("mutual", "text/plain");
  });
  trusted.start();
  LoopbackServer stranger(LoopbackTlsFiles{certs.untrusted_certificate, certs.untrusted_key, {}});
  stranger.routes().Get("/who", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("stranger", "text/plain");
  });
  stranger.start();

  const HttpClient full = make_client({.extra_root_ca_file = certs.root_certificate,
                                       .client_certificate_file = certs.client_certificate,
                                       .client_key_file = certs.client_key});
  const HttpClient no_identity = make_client({.extra_root_ca_file = certs.root_certificate});
  const HttpClient system_roots_only = make_client({.client_certificate_file = certs.client_certificate,
                                                    .client_key_file = certs.client_key});
  const std::string trusted_url = "https://localhost:" + std::to_string(trusted.port()) + "/who";
  const std::string stranger_url = "https://localhost:" + std::to_string(stranger.port()) + "/who";

  auto ok = full.send({.url = trusted_url, .pinned_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->body, "mutual");
  // ALPN offers h2; a server that only speaks HTTP/1.1 settles the connection on it.
  EXPECT_EQ(ok->protocol, HttpProtocol::Http1_1);
  auto by_address = full.send({.url = trusted.url("/who")});  // the certificate names 127.0.0.1 too
  ASSERT_TRUE(by_address) << by_address.error().message();
  auto streamed = full.stream({.url = trusted_url, .pinned_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->status, 200);

  // An empty cause checks only that the message begins "request to <url> failed: ", leaving the
  // wording of a handshake ended by the server open. The client pointers refer to locals of the
  // test, which outlive the loop.
  struct Refusal {
    const char* name;
    const HttpClient* client;
    std::string url;
    std::string cause;
  };
  for (const auto& row : {
           Refusal{"server wants a client certificate", &no_identity, trusted_url, ""},
           Refusal{"extra root not given", &system_roots_only, trusted_url, "the server's TLS certificate is not trusted"},
           Refusal{"self-signed server", &full, stranger_url, "the server's TLS certificate is not trusted"},
       }) {
    SCOPED_TRACE(row.name);
    auto refused = row.client->send({.url = row.url, .timeout = 5s, .pinned_addresses = {"127.0.0.1"}});
    ASSERT_FALSE(refused) << "status " << refused->status;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and any detail after the cause is ignored.
    EXPECT_EQ(refused.error().message().rfind("request to " + row.url + " failed: " + row.cause, 0), 0u)
        << refused.error().message();
  }
}

TEST(HttpTls, UnusableTlsFilesAreReportedWhenTheClientIsMade) {
  testing::TempDir dir;
  testing::write_text(dir / "not-pem.txt", "hello");
  // This has the PEM markers but no real certificate between them. It is enough for the key row
  // below, which expects the complaint to be about the key file and not about this one.
  testing::write_text(dir / "cert.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  const std::string missing = (dir / "missing.pem").string();
  const std::string not_pem = (dir / "not-pem.txt").string();

  struct Row {
    const char* name;
    HttpClientOptions options;
    std::string message;
  };
  // The last row also names a file that holds no key, yet the expected message is about the absent
  // certificate: the pairing of the options is reported ahead of the file's content.
  for (const auto& row : {
           Row{"missing root file", {.extra_root_ca_file = missing},
               "could not read the extra root certificate file " + missing + ": it does not exist"},
           Row{"root file without a certificate", {.extra_root_ca_file = not_pem},
               "the extra root certificate file " + not_pem + " holds no PEM certificate"},
           Row{"key file without a key",
               {.client_certificate_file = dir / "cert.pem", .client_key_file = not_pem},
               "the client key file " + not_pem + " holds no PEM private key"},
           Row{"key without certificate", {.client_key_file = not_pem},
               "a client key was given without a client certificate"},
       }) {
    SCOPED_TRACE(row.name);
    auto client = HttpClient::create(row.options);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), row.message);
  }
}

}  // namespace
}  // namespace corvane::net
