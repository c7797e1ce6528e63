#include <httplib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "crypto/seal.h"
#include "support/fake_product_api.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace corvane::account {
namespace {

using testing::LoopbackServer;
using testing::LoopbackTlsFiles;

const std::string kDevWarning =
    "corvane: WARNING — CORVANE_API_SEAL_PUB unset; engine↔API seal trusts the committed DEV key (INSECURE — dev only)";

TEST(ApiEndpoint, BaseUrlTakesTheSettingUnchanged) {
  struct Row {
    std::optional<std::string> setting;
    std::string expected;
  };
  for (const auto& row : {Row{std::nullopt, std::string(kDefaultApiEndpoint)},
                          Row{"", std::string(kDefaultApiEndpoint)},
                          Row{"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
                          Row{"  https://x  ", "  https://x  "}}) {
    ScopedEnv url("CORVANE_API_URL", row.setting);
    EXPECT_EQ(api_base_url(), row.expected);
  }
}

TEST(ApiEndpoint, ConfigurationBasePrefersItsOwnSettingThenTheApiUrl) {
  struct Row {
    std::optional<std::string> config_api;
    std::optional<std::string> api_url;
    std::string expected;
  };
  for (const auto& row : {Row{std::nullopt, std::nullopt, std::string(kDefaultApiEndpoint)},
                          Row{"", "", std::string(kDefaultApiEndpoint)},
                          Row{std::nullopt, "http://127.0.0.1:9/", "http://127.0.0.1:9/"},
                          Row{"", "http://127.0.0.1:9", "http://127.0.0.1:9"},
                          Row{"http://127.0.0.1:7/", "http://127.0.0.1:9", "http://127.0.0.1:7/"}}) {
    ScopedEnv config_api("CORVANE_CONFIG_API", row.config_api);
    ScopedEnv url("CORVANE_API_URL", row.api_url);
    EXPECT_EQ(config_api_base(), row.expected);
  }
}

TEST(ApiEndpoint, ProductionModeIsTheExactWord) {
  for (const auto& [value, production] : {std::pair{"production", true}, std::pair{"Production", false},
                                          std::pair{"production ", false}, std::pair{"", false}}) {
    ScopedEnv env("CORVANE_ENV", std::string(value));
    EXPECT_EQ(is_production_mode(), production) << value;
  }
}

TEST(ApiEndpoint, SealKeysFallBackToTheDevelopmentKeyWithOneWarningAwayFromLoopback) {
  ScopedEnv pinned("CORVANE_API_SEAL_PUB", std::nullopt);
  ScopedEnv dev_secret("CORVANE_DEV_SEAL_SECRET", std::nullopt);
  const std::string dev_public = testing::FakeProductApi::development_seal_keys().public_key;
  struct Row {
    std::string url;
    bool warns;
  };
  // Only a loopback host goes without the warning; a name that merely contains one does not.
  for (const auto& row : {Row{"https://api.example.com", true}, Row{"http://localhost:8080", false},
                          Row{"http://127.0.0.1:1", false}, Row{"http://[::1]:1", false},
                          Row{"https://localhost.evil.example", true}, Row{"https://127.0.0.1.evil.example", true},
                          Row{"https://api.example.com/localhost", true}}) {
    SCOPED_TRACE(row.url);
    ScopedEnv url("CORVANE_API_URL", row.url);
    ScopedApiEndpointReset fresh;
    ScopedStatusCapture status;
    auto first = api_seal_keys();
    auto second = api_seal_keys();
    EXPECT_EQ(first, second);  // built once
    EXPECT_EQ(first->api_seal_public, dev_public);
    EXPECT_TRUE(first->development_key);
    EXPECT_EQ(status.lines(), row.warns ? std::vector<std::string>{kDevWarning} : std::vector<std::string>{});
  }

  // The development secret is a setting; the pair follows it.
  ScopedEnv url("CORVANE_API_URL", "http://127.0.0.1:1");
  ScopedEnv other_secret("CORVANE_DEV_SEAL_SECRET", "another-development-secret-v2");
  ScopedApiEndpointReset fresh;
  EXPECT_EQ(api_seal_keys()->api_seal_public,
            crypto::derive_x25519_keypair_from_secret("another-development-secret-v2", kDevSealLabel).public_key);
}

TEST(ApiEndpoint, EachProcessStartGetsAFreshEnginePairAndThePinnedKeyUnchanged) {
  const std::string pinned_key = crypto::generate_x25519_keypair().public_key;
  ScopedEnv pinned("CORVANE_API_SEAL_PUB", pinned_key);
  std::string first_public;
  {
    ScopedApiEndpointReset fresh;
    auto keys = api_seal_keys();
    EXPECT_EQ(keys->api_seal_public, pinned_key);
    EXPECT_FALSE(keys->development_key);
    EXPECT_EQ(keys->engine_public.size(), 44u);
    first_public = keys->engine_public;
  }
  ScopedApiEndpointReset fresh;
  EXPECT_NE(api_seal_keys()->engine_public, first_public);
}

TEST(ApiEndpoint, TheDevelopmentKeyIsNotTrustedInProduction) {
  ScopedEnv pinned("CORVANE_API_SEAL_PUB", std::nullopt);
  ScopedEnv url("CORVANE_API_URL", "http://127.0.0.1:1");
  ScopedApiEndpointReset fresh;
  auto keys = api_seal_keys();
  EXPECT_EQ(keys->trusted_api_public(), keys->api_seal_public);
  ScopedEnv production("CORVANE_ENV", "production");
  EXPECT_EQ(keys->trusted_api_public(), "");
}

TEST(ApiEndpoint, ProductionBootGuards) {
  const std::string usable = crypto::generate_x25519_keypair().public_key;
  const std::string c3_unset = "CORVANE_API_SEAL_PUB unset — the engine↔API seal would trust the committed dev key (C-3)";
  const std::string c3_unusable =
      "CORVANE_API_SEAL_PUB is not a usable seal key (the base64 of 32 bytes of an X25519 public key) (C-3)";
  struct Row {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> pinned;
    std::string base;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"development ignores everything", std::nullopt, std::nullopt, "http://x", std::nullopt},
      {"capitalised word is development", "Production", std::nullopt, "http://x", std::nullopt},
      {"pinned usable key over https", "production", usable, "https://api.example.com", std::nullopt},
      {"both problems, C-3 first", "production", std::nullopt, "http://api.example.com",
       "refusing to boot in production: [\"" + c3_unset + "\", \"the API base http://api.example.com is not https:// (H-6)\"]"},
      {"scheme in upper case", "production", usable, "HTTPS://api.example.com",
       "refusing to boot in production: [\"the API base HTTPS://api.example.com is not https:// (H-6)\"]"},
      {"pinned key of 31 bytes", "production", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "https://a",
       "refusing to boot in production: [\"" + c3_unusable + "\"]"},
      {"pinned key not base64", "production", "not a key", "https://a",
       "refusing to boot in production: [\"" + c3_unusable + "\"]"},
      {"pinned low-order point (all zero)", "production", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "https://a",
       "refusing to boot in production: [\"" + c3_unusable + "\"]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env("CORVANE_ENV", row.env);
    ScopedEnv pinned("CORVANE_API_SEAL_PUB", row.pinned);
    EXPECT_EQ(check_production_boot_guards(row.base), row.expected);
  }
}

TEST(ApiEndpoint, ProblemListEscapesLikeJsonStrings) {
  EXPECT_EQ(format_problem_list({"a \"b\"", "c\\d\n"}), R"(["a \"b\"", "c\\d\n"])");
}

class ApiClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::make_test_certificates(dir_.path());
    ASSERT_TRUE(made) << made.error().message();
    certs_ = *made;
  }

  testing::TempDir dir_;
  testing::TestCertificates certs_;
};

TEST_F(ApiClientTls, ExtraRootAndClientCertificateFromTheSettings) {
  LoopbackServer server(LoopbackTlsFiles{certs_.server_certificate, certs_.server_key, certs_.root_certificate});
  server.routes().Get("/ping", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("pong", "text/plain");
  });
  server.start();

  struct Row {
    const char* name;
    std::optional<std::string> root;
    std::optional<std::string> certificate;
    std::optional<std::string> key;
    bool reaches;
    std::vector<std::string> warnings;
  };
  const std::string root = certs_.root_certificate.string();
  const std::string cert = certs_.client_certificate.string();
  const std::string key = certs_.client_key.string();
  const std::string garbage = (dir_ / "garbage.pem").string();
  testing::write_text(garbage, "not a certificate\n");
  const std::vector<Row> rows = {
      {"root and identity", root, cert, key, true, {}},
      {"only the certificate: no identity, no warning", root, cert, std::nullopt, false, {}},
      {"unreadable identity: silently none", root, cert, (dir_ / "missing.pem").string(), false, {}},
      {"identity that does not parse: warning", root, garbage, garbage, false,
       {"corvane: WARNING — mTLS client identity: "}},
      {"root that does not load: warning, default roots", garbage, cert, key, false,
       {"corvane: WARNING — CORVANE_API_CA could not be loaded; using default roots"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv ca("CORVANE_API_CA", row.root);
    ScopedEnv client_cert("CORVANE_MTLS_CLIENT_CERT", row.certificate);
    ScopedEnv client_key("CORVANE_MTLS_CLIENT_KEY", row.key);
    ScopedApiEndpointReset fresh;
    ScopedStatusCapture status;
    auto client = api_http_client();
    auto reply = client.send({.url = server.url("/ping"), .timeout = std::chrono::seconds(5)});
    EXPECT_EQ(reply.has_value(), row.reaches) << (reply ? "" : reply.error().message());
    if (reply) {
      EXPECT_EQ(reply->body, "pong");
    }
    auto lines = status.lines();
    ASSERT_EQ(lines.size(), row.warnings.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(row.warnings[i], 0), 0u) << lines[i];
    // The client is built once: a second use warns no more.
    (void)api_http_client();
    EXPECT_EQ(status.lines().size(), row.warnings.size());
  }
}

}  // namespace
}  // namespace corvane::account
