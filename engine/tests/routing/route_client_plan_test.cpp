/*
 * Checks how a catalog entry is turned into a client plan: the provider decides the client kind,
 * the name and the vendor, and a stored key is opened with the vault key. Each entry comes from
 * entry_with, which varies nothing but the provider, so differences between plans come from there.
 * The second test then adds a sealed key to such an entry.
 */
#include "routing/route_client_plan.h"

#include <gtest/gtest.h>

#include "secrets/vault_key.h"
#include "secrets/session_scope.h"

namespace corvane::routing {
namespace {

const std::string kVaultKey = std::string(32, '\x05');

model::CatalogEntry entry_with(model::Provider provider) {
  return {"id", "Entry", std::move(provider), "https://relay.example//", "Qwen 2.5:Planner", std::nullopt, 32768, "t",
          "x-api-key"};
}

TEST(RouteClientPlanTest, ClientPerProvider) {
  auto relay = plan_route_client(entry_with({model::Provider::PlatformFunded{}}), kVaultKey);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->kind, RouteClientPlan::Kind::Relay);
  EXPECT_EQ(relay->base_url, "https://relay.example");
  // The slug is the model name in lower case without its space, dot and colon: "Qwen 2.5:Planner"
  // gives "qwen25planner".
  EXPECT_EQ(relay->slug, "qwen25planner");
  EXPECT_EQ(relay->name, "relay:qwen25planner");

  auto cli = plan_route_client(entry_with({model::Provider::ExternalCli{"claude", {"--y"}}}), kVaultKey);
  EXPECT_EQ(cli->kind, RouteClientPlan::Kind::ExternalCli);
  EXPECT_EQ(cli->name, "external-cli:claude");
  // The entry says 32768, but a CLI plan replaces exactly that size with 200000.
  EXPECT_EQ(cli->context_tokens, 200000u);
  EXPECT_EQ(cli->prompt_flag, "-p");

  const struct {
    const char* vendor;
    CloudVendor expected;
  } vendors[] = {{"  Claude ", CloudVendor::Anthropic}, {"gemini", CloudVendor::Google}, {"", CloudVendor::Custom},
                 {"openai", CloudVendor::Openai},       {"acme", CloudVendor::Custom}};
  // Vendor text is trimmed and matched in any case, so "  Claude " is Anthropic; empty and unknown
  // text both give Custom.
  for (const auto& v : vendors) {
    auto cloud = plan_route_client(entry_with({model::Provider::Cloud{v.vendor}}), kVaultKey);
    EXPECT_EQ(cloud->vendor, v.expected) << v.vendor;
    EXPECT_EQ(cloud->name, std::string("cloud:") + std::string(cloud_vendor_name(v.expected)));
  }
  EXPECT_EQ(plan_route_client(entry_with({model::Provider::OpenaiApi{}}), kVaultKey)->name, "cloud:custom");
  EXPECT_EQ(relay_route_slug("  "), "planner");
}

TEST(RouteClientPlanTest, StoredKeysAreOpenedAndRegistered) {
  auto entry = entry_with({model::Provider::OpenaiApi{}});
  entry.api_key_enc = *secrets::encrypt_vault_secret(kVaultKey, "sk-route-0123456789");
  auto plan = plan_route_client(entry, kVaultKey);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->api_key, "sk-route-0123456789");
  bool registered = false;
  for (const auto& secret : **secrets::current_scope()->snapshot()) {
    registered = registered || (secret.label == "catalog:Entry" && secret.value == "sk-route-0123456789");
  }
  EXPECT_TRUE(registered);

  // The entry was sealed with the 0x05 key, so a key of equal length but other bytes yields no
  // plan at all.
  EXPECT_FALSE(plan_route_client(entry, std::string(32, '\x06')));
}

}  // namespace
}  // namespace corvane::routing
