/*
 * Builds model clients from catalog entries and inspects the concrete class behind the returned
 * interface pointer. The entries come from one helper and differ in their provider, so a
 * difference in address, name or settings is the provider's doing. A second pass stores a key
 * encrypted under the vault key and follows it into the client's settings and the current secret
 * scope.
 */
#include "routing/catalog_client.h"

#include <gtest/gtest.h>

#include "llm/cloud/adapter.h"
#include "llm/cloud/cloud_vendor.h"
#include "llm/external_cli/external_cli_client.h"
#include "llm/ollama/ollama_client.h"
#include "llm/relay/relay_client.h"
#include "secrets/session_scope.h"
#include "secrets/vault_key.h"

namespace corvane::routing {
namespace {

using llm::cloud::CloudVendor;

const std::string kVaultKey = std::string(32, '\x05');

// The trailing slashes, capitals, space, dot and colon are there to show which clients tidy these
// fields and which keep them as entered.
model::CatalogEntry entry_with(model::Provider provider) {
  return {"id", "Entry", std::move(provider), "https://relay.example//", "Qwen 2.5:Planner", std::nullopt, 32768, "t",
          "x-api-key"};
}

// The reference points into the caller's client, so that shared pointer has to stay alive while
// the result is used.
template <typename Client>
const Client& built_as(const std::shared_ptr<const llm::ModelClient>& client) {
  const auto* typed = dynamic_cast<const Client*>(client.get());
  EXPECT_NE(typed, nullptr);
  return *typed;
}

TEST(CatalogClientTest, ClientPerProvider) {
  auto relay = build_catalog_client(entry_with({model::Provider::PlatformFunded{}}), kVaultKey);
  ASSERT_TRUE(relay);
  const auto& relay_client = built_as<llm::relay::RelayClient>(*relay);
  EXPECT_EQ(relay_client.base_url(), "https://relay.example");
  // The slug drops the space, dot and colon and lowers the case: "Qwen 2.5:Planner" becomes
  // "qwen25planner".
  EXPECT_EQ(relay_client.slug(), "qwen25planner");
  EXPECT_EQ((*relay)->name(), "relay:qwen25planner");

  auto cli = build_catalog_client(entry_with({model::Provider::ExternalCli{"claude", {"--y"}}}), kVaultKey);
  ASSERT_TRUE(cli);
  const auto& cli_client = built_as<llm::external_cli::ExternalCliClient>(*cli);
  EXPECT_EQ((*cli)->name(), "external-cli:claude");
  // The entry's own 32768 does not apply to this command-line client.
  EXPECT_EQ(cli_client.context_tokens(), 200000u);
  EXPECT_EQ(cli_client.settings().prompt_flag, "-p");
  EXPECT_EQ(cli_client.settings().model, "Qwen 2.5:Planner");

  auto ollama = build_catalog_client(entry_with({model::Provider::Ollama{}}), kVaultKey);
  ASSERT_TRUE(ollama);
  // Unlike the relay, this provider keeps the address untouched, both slashes included.
  EXPECT_EQ(built_as<llm::ollama::OllamaClient>(*ollama).base_url(), "https://relay.example//");

  const struct {
    const char* vendor;
    CloudVendor expected;
  } vendors[] = {{"  Claude ", CloudVendor::Anthropic}, {"gemini", CloudVendor::Google}, {"", CloudVendor::Custom},
                 {"openai", CloudVendor::Openai},       {"acme", CloudVendor::Custom}};
  // Vendor text is trimmed and matched without regard to case, so "  Claude " gives Anthropic; an
  // empty or unknown vendor falls to Custom instead of failing the build.
  for (const auto& v : vendors) {
    auto cloud = build_catalog_client(entry_with({model::Provider::Cloud{v.vendor}}), kVaultKey);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(built_as<llm::cloud::CloudClient>(*cloud).settings().vendor, v.expected) << v.vendor;
    EXPECT_EQ((*cloud)->name(), std::string("cloud:") + std::string(llm::cloud::cloud_vendor_name(v.expected)));
  }
  EXPECT_EQ((*build_catalog_client(entry_with({model::Provider::OpenaiApi{}}), kVaultKey))->name(), "cloud:custom");
}

TEST(CatalogClientTest, StoredKeysAreOpenedAndRegistered) {
  auto entry = entry_with({model::Provider::OpenaiApi{}});
  entry.api_key_enc = *secrets::encrypt_vault_secret(kVaultKey, "sk-route-0123456789");
  auto client = build_catalog_client(entry, kVaultKey);
  ASSERT_TRUE(client);
  const auto& settings = built_as<llm::cloud::CloudClient>(*client).settings();
  EXPECT_EQ(settings.api_key, "sk-route-0123456789");
  EXPECT_EQ(settings.auth_header, "x-api-key");
  bool registered = false;
  // The scope may hold other secrets, so one entry must match in both label and value.
  for (const auto& secret : **secrets::current_scope()->snapshot()) {
    registered = registered || (secret.label == "catalog:Entry" && secret.value == "sk-route-0123456789");
  }
  EXPECT_TRUE(registered);

  // A key of the same length but other bytes cannot open the stored secret, and the whole build
  // fails rather than giving a client without its key.
  EXPECT_FALSE(build_catalog_client(entry, std::string(32, '\x06')));
}

}  // namespace
}  // namespace corvane::routing
