// The hosts an engine asks the daemon to allow: the API origin and the catalog's endpoints.

#include "daemon/egress_hosts.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "model/catalog/model_catalog.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using model::Provider;

// CORVANE_API_BASE wins over CORVANE_API_URL, and an empty value counts as unset while blanks
// count as set. The chosen value is lowercased and loses its path. An https address without a port
// gets 443, whereas a bare host stays without one.
TEST(EgressHosts, ApiBasePrecedence) {
  struct Row {
    std::optional<std::string> base;
    std::optional<std::string> url;
    std::string key;
  };
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "api.corvane.dev:443"},
      {"", "http://Api.Local:8080/v1", "api.local:8080"},
      {"https://base.example", "http://url.example:8080", "base.example:443"},
      {std::nullopt, "http://url.example:8080", "url.example:8080"},
      {"   ", "http://url.example:8080", "api.corvane.dev:443"},  // blanks are chosen, then make no key
      {"file:///tmp/api", std::nullopt, "api.corvane.dev:443"},
      {"Bare.Host", std::nullopt, "bare.host"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base.value_or("(unset)") + " / " + row.url.value_or("(unset)"));
    // Both variables are overridden on every pass, unset rows included, so the environment the
    // tests run in cannot decide a result.
    ScopedEnv base("CORVANE_API_BASE", row.base);
    ScopedEnv url("CORVANE_API_URL", row.url);
    EXPECT_EQ(daemon_api_base(), row.key);
  }
}

// The member order matters: catalog_dir reads dir while it is initialized, so dir has to be
// declared first.
struct Allowlist : ::testing::Test {
  testing::TempDir dir;
  ScopedEnv catalog_dir{"CORVANE_CATALOG_DIR", dir.path().string()};
  ScopedEnv base{"CORVANE_API_BASE", std::nullopt};
  ScopedEnv url{"CORVANE_API_URL", std::nullopt};

  void save(std::vector<std::pair<Provider, std::string>> entries) {
    model::Catalog catalog;
    int n = 0;
    for (auto& [provider, base_url] : entries) {
      catalog.entries.push_back({"id" + std::to_string(n++), "name", provider, base_url, "m", std::nullopt, 0,
                                 "2026-01-01T00:00:00+00:00", ""});
    }
    // A fatal assertion in a helper leaves only the helper, so after a failed save the calling
    // test still runs on.
    ASSERT_TRUE(model::save_model_catalog(catalog));
  }
};

TEST_F(Allowlist, ApiHostAloneWithoutCatalog) {
  EXPECT_EQ(default_egress_allowlist(), (std::vector<std::string>{"api.corvane.dev:443"}));
}

TEST_F(Allowlist, CatalogEndpointsSortedWithoutDuplicates) {
  // Blank Ollama gives both loopback names on 11434, and the external CLI adds no host. The two
  // llm.example.com addresses differ in case and path yet become one entry.
  save({{Provider{Provider::Ollama{}}, "  "},
        {Provider{Provider::OpenaiApi{}}, "https://LLM.example.com/v1"},
        {Provider{Provider::ExternalCli{"claude", {}}}, "claude"},
        {Provider{Provider::Cloud{"Claude"}}, "https://llm.example.com/other"},
        {Provider{Provider::PlatformFunded{}}, "http://funded.example:8080"}});
  EXPECT_EQ(default_egress_allowlist(),
            (std::vector<std::string>{"127.0.0.1:11434", "api.corvane.dev:443", "funded.example:8080",
                                      "llm.example.com:443", "localhost:11434"}));
}

// A base URL of its own replaces both loopback defaults.
TEST_F(Allowlist, OllamaWithItsOwnBaseUrl) {
  save({{Provider{Provider::Ollama{}}, "http://gpu-box:11434"}, {Provider{Provider::OpenaiApi{}}, "no-scheme-host"}});
  EXPECT_EQ(default_egress_allowlist(),
            (std::vector<std::string>{"api.corvane.dev:443", "gpu-box:11434", "no-scheme-host"}));
}

}  // namespace
}  // namespace corvane::daemon
