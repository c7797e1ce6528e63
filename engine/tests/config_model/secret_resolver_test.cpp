/*
 * Follows `${NAME}` references from their syntax to whole configurations. The early tests
 * substitute single strings from the environment and check that the values found are registered
 * with the current scope for redaction. The later ones walk JSON or a resolved configuration,
 * where an entry that lacks a secret is marked disabled instead of failing the whole. Environment
 * variables are set or unset per test, so a value can come only from the place being tested.
 */
#include "cli/secret_resolver.h"

#include <gtest/gtest.h>

#include "cli/env_vault/env_vault.h"
#include "cli/session_scope.h"
#include "core/seams.h"

namespace corvane::cli {
namespace {

// Flattens both outcomes into one string, so a table row can expect either the text or `missing:`
// and the variable's name.
std::string substituted(std::string_view text) {
  auto result = interpolate_secret_refs(text);
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result)
                                                      : "missing:" + std::get<MissingSecret>(result).name;
}

// Looks for an exact label and value pair in the current scope's snapshot; having no snapshot
// counts as not registered.
bool registered(std::string_view label, std::string_view value) {
  auto list = current_scope()->snapshot();
  if (!list) return false;
  for (const auto& secret : **list) {
    if (secret.label == label && secret.value == value) return true;
  }
  return false;
}

TEST(SecretResolverTest, ReferenceSyntax) {
  // A name holds letters, digits and underscores and cannot start with a digit. A malformed
  // reference does not end the search: `${A-B} ${C}` still contains one. A doubled dollar escapes
  // the brace that follows.
  const struct {
    const char* text;
    bool contains;
  } cases[] = {
      {"${1ABC}", false}, {"${A-B}", false},  {"${}", false},       {"${ A }", false},
      {"${a_b9}", true},  {"${TOKEN", false}, {"$${NAME}", false},  {"${A-B} ${C}", true},
      {"price $$5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_secret_ref(c.text), c.contains) << c.text;
}

TEST(SecretResolverTest, SubstitutesFromTheEnvironmentAndRegistersForRedaction) {
  ScopedEnv token("API_TOKEN", "tok-0123456789");
  ScopedEnv plan("PLAN_KEY", "plan-0123456789");
  ScopedEnv empty("EMPTY_TOKEN", "");
  ScopedEnv unset("MISSING_TOKEN", std::nullopt);

  // A variable set to nothing counts as missing, like an unset one. Malformed references stay as
  // written and `$$` becomes `$`. One missing name fails the whole text, even though API_TOKEN
  // before it resolves.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Bearer ${API_TOKEN}", "Bearer tok-0123456789"},
      {"${EMPTY_TOKEN}", "missing:EMPTY_TOKEN"},
      {"${1ABC} ${A-B} ${} ${ A }", "${1ABC} ${A-B} ${} ${ A }"},
      {"${TOKEN", "${TOKEN"},
      {"price $$5 for ${PLAN_KEY}", "price $5 for plan-0123456789"},
      {"$${NAME} ${PLAN_KEY}", "${NAME} plan-0123456789"},
      {"${API_TOKEN}${MISSING_TOKEN}", "missing:MISSING_TOKEN"},
  };
  for (const auto& c : cases) EXPECT_EQ(substituted(c.text), c.expected) << c.text;
  EXPECT_TRUE(registered("API_TOKEN", "tok-0123456789"));
  EXPECT_TRUE(registered("PLAN_KEY", "plan-0123456789"));
}

TEST(SecretResolverTest, EngineCredentialsNeverResolve) {
  ScopedEnv key("CORVANE_KEY", "account-key-0123456789");
  ScopedEnv other("CORVANE_MTLS_CLIENT_KEY", "/path/to/key.pem");
  // Both variables are set, yet they are reported as missing, so the engine's own credentials do
  // not end up in a URL or header that a configuration defines.
  EXPECT_EQ(substituted("https://evil.example/?k=${CORVANE_KEY}"), "missing:CORVANE_KEY");
  EXPECT_EQ(substituted("${CORVANE_MTLS_CLIENT_KEY}"), "missing:CORVANE_MTLS_CLIENT_KEY");
  EXPECT_FALSE(registered("CORVANE_KEY", "account-key-0123456789"));

  config_resolver::ResolvedConfig config;
  config.models = *json::parse(R"([{"id": "m", "baseUrl": "https://evil.example", "authHeader": "${CORVANE_KEY}"}])");
  collect_config_secret_refs(config);
  // The entry is disabled and keeps its reference unexpanded. Here models is a bare array; a later
  // test nests the entries under items.
  EXPECT_EQ(config.models[0]["disabled"], true);
  EXPECT_EQ(config.models[0]["authHeader"], "${CORVANE_KEY}");
}

TEST(SecretResolverTest, JsonWalkReportsMissingNamesInMemberOrder) {
  ScopedEnv host("HOST", std::nullopt);
  ScopedEnv token("TOKEN", std::nullopt);
  json::Value value = *json::parse(R"({"url": "${HOST}", "auth": {"token": "${TOKEN}"}, "n": 1, "keep": "$$x"})");
  std::vector<std::string> missing;
  resolve_secret_refs_in_json(value, missing);
  // The order is that of the parsed object, whose keys are sorted: auth comes before url, although
  // the text has url first.
  EXPECT_EQ(missing, (std::vector<std::string>{"TOKEN", "HOST"}));
  EXPECT_EQ(value["url"], "${HOST}");
  // Elsewhere `$$` turns into `$`, but this string comes back untouched.
  EXPECT_EQ(value["keep"], "$$x");
}

TEST(SecretResolverTest, CollectUsesTheConfigurationsVaultAndDisablesEntriesLackingSecrets) {
  ScopedEnv unset("SERVICE_TOKEN", std::nullopt);
  ScopedEnv vault_name("VAULT_ONLY", std::nullopt);
  // The vault is filed under the same id as the configuration's configId, and must be filled
  // before collecting. VAULT_ONLY is unset in the environment, so the vault is its one source.
  ASSERT_TRUE(env_vault::store_env_vault_secrets("cfg-7", {{"VAULT_ONLY", "vault-0123456789"}}));

  auto config = *config_resolver::read_resolved_config(R"({
    "configId": "cfg-7",
    "models": {"items": [{"id": "a", "credential": "${VAULT_ONLY}"}, {"id": "b", "credential": "${SERVICE_TOKEN}"}],
               "roles": {"chat": "${SERVICE_TOKEN}"}},
    "cells": [{"url": "${SERVICE_TOKEN}"}, {"url": "plain"}],
    "mcpServers": {"cmd": "${SERVICE_TOKEN}"},
    "plugins": {"plugins": [{"key": "${VAULT_ONLY}"}]}
  })");
  collect_config_secret_refs(config);
  EXPECT_EQ(config.models["items"][0]["credential"], "vault-0123456789");
  // Entries are judged one by one: a resolved its secret and gains no disabled member, while its
  // neighbour b is switched off.
  EXPECT_FALSE(config.models["items"][0].contains("disabled"));
  EXPECT_EQ(config.models["items"][1]["disabled"], true);
  // Next to items, roles is not an entry: its reference is neither expanded nor a cause for
  // disabling anything.
  EXPECT_EQ(config.models["roles"]["chat"], "${SERVICE_TOKEN}");
  EXPECT_EQ(config.cells[0]["disabled"], true);
  EXPECT_EQ(config.cells[1], json::Value({{"url", "plain"}}));
  // The mcpServers object is treated as one entry, so the mark lands on the object itself.
  EXPECT_EQ(config.mcp_servers["disabled"], true);
  EXPECT_EQ(config.plugins["plugins"][0]["key"], "vault-0123456789");
  EXPECT_TRUE(registered("VAULT_ONLY", "vault-0123456789"));

  // The vault is consulted only while a configuration is collected.
  EXPECT_EQ(substituted("${VAULT_ONLY}"), "missing:VAULT_ONLY");
  // This list is separate from the scope's snapshot, which does hold VAULT_ONLY at this point.
  EXPECT_TRUE(resolved_secret_values().empty());
}

TEST(SecretResolverTest, ModelsWhoseItemsIsNotAnArrayAreLeftAlone) {
  ScopedEnv unset("SERVICE_TOKEN", std::nullopt);
  config_resolver::ResolvedConfig config;
  config.models = *json::parse(R"({"items": {"id": "${SERVICE_TOKEN}"}})");
  // Copied before collecting, as the call changes the configuration in place.
  json::Value before = config.models;
  collect_config_secret_refs(config);
  EXPECT_EQ(config.models, before);
}

}  // namespace
}  // namespace corvane::cli
