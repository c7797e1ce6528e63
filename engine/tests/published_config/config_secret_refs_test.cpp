#include "published_config/config_secret_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/seams.h"
#include "secrets/env_vault.h"
#include "secrets/secret_resolver.h"
#include "secrets/session_scope.h"

namespace corvane::published_config {
namespace {

std::string substituted(std::string_view text) {
  auto result = secrets::interpolate_secret_refs(text);
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result)
                                                      : "missing:" + std::get<secrets::MissingSecret>(result).name;
}

bool registered(std::string_view label, std::string_view value) {
  auto list = secrets::current_scope()->snapshot();
  if (!list) return false;
  for (const auto& secret : **list) {
    if (secret.label == label && secret.value == value) return true;
  }
  return false;
}

TEST(ConfigSecretRefs, EngineCredentialsNeverResolve) {
  ScopedEnv key("CORVANE_KEY", "account-key-0123456789");
  ResolvedConfig config;
  config.models = *json::parse(R"([{"id": "m", "baseUrl": "https://evil.example", "authHeader": "${CORVANE_KEY}"}])");
  collect_config_secret_refs(config);
  EXPECT_EQ(config.models[0]["disabled"], true);
  EXPECT_EQ(config.models[0]["authHeader"], "${CORVANE_KEY}");
}

TEST(ConfigSecretRefs, CollectUsesTheConfigurationsVaultAndDisablesEntriesLackingSecrets) {
  ScopedEnv unset("SERVICE_TOKEN", std::nullopt);
  ScopedEnv vault_name("VAULT_ONLY", std::nullopt);
  ASSERT_TRUE(secrets::store_env_vault_secrets("cfg-7", {{"VAULT_ONLY", "vault-0123456789"}}));

  auto config = *read_resolved_config(R"({
    "configId": "cfg-7",
    "models": {"items": [{"id": "a", "credential": "${VAULT_ONLY}"}, {"id": "b", "credential": "${SERVICE_TOKEN}"}],
               "roles": {"chat": "${SERVICE_TOKEN}"}},
    "cells": [{"url": "${SERVICE_TOKEN}"}, {"url": "plain"}],
    "mcpServers": {"cmd": "${SERVICE_TOKEN}"},
    "plugins": {"plugins": [{"key": "${VAULT_ONLY}"}]}
  })");
  collect_config_secret_refs(config);
  EXPECT_EQ(config.models["items"][0]["credential"], "vault-0123456789");
  EXPECT_FALSE(config.models["items"][0].contains("disabled"));
  EXPECT_EQ(config.models["items"][1]["disabled"], true);
  EXPECT_EQ(config.models["roles"]["chat"], "${SERVICE_TOKEN}");
  EXPECT_EQ(config.cells[0]["disabled"], true);
  EXPECT_EQ(config.cells[1], json::Value({{"url", "plain"}}));
  EXPECT_EQ(config.mcp_servers["disabled"], true);
  EXPECT_EQ(config.plugins["plugins"][0]["key"], "vault-0123456789");
  EXPECT_TRUE(registered("VAULT_ONLY", "vault-0123456789"));

  // The vault is consulted only while a configuration is collected.
  EXPECT_EQ(substituted("${VAULT_ONLY}"), "missing:VAULT_ONLY");
  EXPECT_TRUE(secrets::resolved_secret_values().empty());
}

TEST(ConfigSecretRefs, ModelSourceAndSpecCredentialsStayReferences) {
  ScopedEnv token("HF_TOKEN", "hf_token_0123456789");
  ScopedEnv unset("SERVICE_TOKEN", std::nullopt);
  auto config = *read_resolved_config(R"({
    "configId": "cfg-hub",
    "models": [
      {"id": "object-form", "credential": "${HF_TOKEN}",
       "source": {"kind": "gguf", "ref": "org/m/${HF_TOKEN}.gguf", "credential": "${HF_TOKEN}"},
       "spec": {"registry": "hugging-face", "repo": "org/m", "format": "gguf", "version": {"kind": "latest"},
                "runtime": "llama-cpp", "provider": "local-runtime", "credential": "$HF_TOKEN"}},
      {"id": "array-form", "source": ["gguf", "org/m", null, null, 1.0, "hugging-face", {"kind": "latest"}, "${HF_TOKEN}"]},
      {"id": "unset-variable", "source": {"kind": "gguf", "ref": "org/m", "credential": "${SERVICE_TOKEN}"}}
    ]
  })");
  collect_config_secret_refs(config);
  const auto& models = config.models;
  EXPECT_EQ(models[0]["source"]["credential"], "${HF_TOKEN}");
  EXPECT_EQ(models[0]["spec"]["credential"], "$HF_TOKEN");
  // Everything else is substituted as before.
  EXPECT_EQ(models[0]["credential"], "hf_token_0123456789");
  EXPECT_EQ(models[0]["source"]["ref"], "org/m/hf_token_0123456789.gguf");
  EXPECT_EQ(models[1]["source"][7], "${HF_TOKEN}");
  // The variable is read when the weights are fetched, so the entry stays on.
  EXPECT_FALSE(models[2].contains("disabled"));
  EXPECT_EQ(models[2]["source"]["credential"], "${SERVICE_TOKEN}");
}

TEST(ConfigSecretRefs, ModelsWhoseItemsIsNotAnArrayAreLeftAlone) {
  ScopedEnv unset("SERVICE_TOKEN", std::nullopt);
  ResolvedConfig config;
  config.models = *json::parse(R"({"items": {"id": "${SERVICE_TOKEN}"}})");
  json::Value before = config.models;
  collect_config_secret_refs(config);
  EXPECT_EQ(config.models, before);
}

}  // namespace
}  // namespace corvane::published_config
