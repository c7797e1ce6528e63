/*
 * Checks the control replies that show the cached configuration, its placeholders and the progress
 * of its warm-up. config_view_reply and warmup_reply take no configuration, so a test first puts
 * one in place with write_config_cache, or removes the cache file when it needs none. Replies
 * carry their JSON as text in `data`. Some checks parse that text and compare values, while the
 * warm-up checks compare it exactly.
 */
#include "serve/control/config_views.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "core/seams.h"
#include "link/status_hub.h"
#include "model/catalog/warmup_ledger.h"
#include "published_config/config_cache.h"
#include "secrets/env_vault.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;

json::Value parse(const char* text) { return json::parse(text).value(); }

// Unreadable text fails the test but still returns an empty configuration. EXPECT is used because
// a gtest ASSERT returns without a value and so does not compile in a function that returns one.
published_config::ResolvedConfig config_from(const char* text) {
  auto config = published_config::read_resolved_config(text);
  EXPECT_TRUE(config) << config.error().display();
  return config.value_or(published_config::ResolvedConfig{});
}

void expect_reference_json(const ControlOutcome& reply) {
  ASSERT_TRUE(reply.data) << reply.text;
  EXPECT_EQ(testing::python_sorted_compact_json(*reply.data).value_or("python failed"), *reply.data);
}

// The first key present among name, displayName and id decides. If its value is not a string the
// entry is dropped, with no fall back to the next key: {"name": 5, "id": "c"} gives nothing. The
// section must be an array or an object whose items is an array.
TEST(ControlPlaneViews, SectionNames) {
  struct Case {
    const char* section;
    const char* names;
  };
  const Case cases[] = {
      {R"({"items": [{"name": "a"}, {"displayName": "b"}, {"id": "c"}]})", R"(["a", "b", "c"])"},
      {R"([{"id": "a"}, {"name": "B", "id": "b"}, {"name": 5, "id": "c"}, "d", 7, {}])", R"(["a", "B"])"},
      {R"({"items": {"name": "x"}})", "[]"},
      {R"({"name": "x"})", "[]"},
      {R"({"displayName": null, "id": "z"})", "[]"},
      {R"([{"displayName": null, "id": "z"}, {"displayName": "ü", "name": "n"}])", R"(["n"])"},
      {"null", "[]"},
      {R"("text")", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(selection_names(parse(c.section)), parse(c.names)) << c.section;
}

TEST(ControlPlaneViews, ConfigViewOfTheCachedConfiguration) {
  auto config = config_from(R"({"configId": "cfg", "version": "7",
      "models": {"roles": {"agent": "m1"}, "items": [{"id": "m1"}, {"name": "Ünïcode"}]},
      "templates": {"default": "t1", "items": [{"id": "t1"}]}, "agents": [{"name": "ag"}],
      "skills": {"items": []}, "cells": [{"displayName": "c"}], "connectors": [], "mcpServers": [{"id": "mcp"}],
      "memoryEnabled": false})");
  published_config::write_config_cache("k", 1, "", config);
  auto reply = config_view_reply();
  EXPECT_EQ(reply.text, "config cfg v7");
  EXPECT_TRUE(reply.ok);
  expect_reference_json(reply);
  EXPECT_EQ(json::parse(*reply.data).value(), parse(R"({"configId": "cfg", "version": "7", "roles": {"agent": "m1"},
      "models": ["m1", "Ünïcode"], "templates": {"default": "t1", "items": ["t1"]}, "agents": ["ag"], "skills": [],
      "cells": ["c"], "connectors": [], "mcpServers": ["mcp"], "memoryEnabled": false})"));

  // Defaults for a sparse configuration: no roles gives an empty object, a template default that
  // is not a string gives "", and a missing memoryEnabled counts as true.
  auto bare = config_view_json(config_from(R"({"configId": "b", "models": [{"id": "m"}], "templates": {"default": 3}})"));
  EXPECT_EQ(bare["roles"], json::Value::object());
  EXPECT_EQ(bare["templates"], parse(R"({"default": "", "items": []})"));
  EXPECT_EQ(bare["memoryEnabled"], true);
}

TEST(ControlPlaneViews, EnvListJoinsRequiredAndVaultNames) {
  // Required names come first, in published order and with repeats kept, so REQ_ENV is listed
  // twice. Names found only in the vault follow; REQ_BOTH is in both lists but is not added again.
  published_config::write_config_cache(
      "k", 1, "", config_from(R"({"configId": "a", "requiredPlaceholders": ["REQ_ENV", "REQ_BOTH", "REQ_NONE", "REQ_ENV"]})"));
  ASSERT_TRUE(secrets::store_env_vault_secrets("a", {{"REQ_BOTH", "v"}, {"VAULT_ONLY", "v"}}));
  ASSERT_TRUE(secrets::store_env_vault_secrets("ab", {{"OTHER", "v"}}));
  // The environment wins over the vault, so REQ_BOTH reports "env". An empty variable counts as
  // not set, which leaves REQ_NONE without a source, and VAULT_ONLY is unset here so that its
  // value can come only from the vault.
  ScopedEnv env_only("REQ_ENV", "set");
  ScopedEnv both("REQ_BOTH", "set");
  ScopedEnv empty("REQ_NONE", "");
  ScopedEnv vault_too("VAULT_ONLY", std::nullopt);
  ScopedEnv other("OTHER", "also");

  auto reply = env_list_reply("  a ");
  EXPECT_EQ(reply.text, "");
  EXPECT_TRUE(reply.ok);
  expect_reference_json(reply);
  EXPECT_EQ(json::parse(*reply.data).value(), parse(R"({"config": "a", "placeholders": [
      {"name": "REQ_ENV", "required": true, "set": true, "source": "env"},
      {"name": "REQ_BOTH", "required": true, "set": true, "source": "env"},
      {"name": "REQ_NONE", "required": true, "set": false, "source": ""},
      {"name": "REQ_ENV", "required": true, "set": true, "source": "env"},
      {"name": "VAULT_ONLY", "required": false, "set": true, "source": "vault"}]})"));

  // Another configuration: only its vault names, never the cached one's required list.
  EXPECT_EQ(json::parse(*env_list_reply("ab").data).value(), parse(R"({"config": "ab", "placeholders": [
      {"name": "OTHER", "required": false, "set": true, "source": "env"}]})"));
  // The id is taken whole: "a@" is not cut down to "a", so neither that vault's names nor the
  // cached required list appear.
  EXPECT_EQ(json::parse(*env_list_reply("a@").data).value(), parse(R"({"config": "a@", "placeholders": []})"));
}

TEST(ControlPlaneViews, WarmupWithoutACachedConfiguration) {
  const char* fallback = R"({"available":false,"ready":0,"reason":"no config resolved","resources":[],"total":0})";
  // An earlier test in the same process may have left a cached configuration, which would take the
  // place of the fallback. Removing a file that does not exist is no error.
  std::filesystem::remove(published_config::config_cache_path());
  link::publish_engine_status(parse(R"({"state": "booting"})"));
  EXPECT_EQ(warmup_reply(), (ControlOutcome{"", fallback, true}));
  // A published status with a gate is passed on as it stands, while the bare "booting" state above
  // gives the fallback reply.
  link::publish_engine_status(parse(R"({"gate": "closed", "why": "no config"})"));
  EXPECT_EQ(warmup_reply(), (ControlOutcome{"", R"({"gate":"closed","why":"no config"})", true}));
}

TEST(ControlPlaneViews, WarmupOfTheCachedConfigurationReadsItsLedger) {
  testing::TempDir dir;
  ScopedEnv state("CORVANE_CONFIG_STATE_DIR", dir.path().string());
  // The empty version is read as "0", which is why the ledger path, its row keys and the reply all
  // say @0.
  published_config::write_config_cache(
      "k", 1, "", config_from(R"({"configId": "cfg", "version": "", "selections": {"skills": ["s1"], "loops": ["l1"]}})"));
  // The ledger path depends on CORVANE_CONFIG_STATE_DIR, so it must be worked out after the
  // variable is set.
  testing::write_text(model::warmup_ledger_path(published_config::state::config_state_key("cfg", "0")),
                      R"({"rows": {"Skill:s1@0": {"status": "ready", "attempts": 1},
                                   "Loop:l1@0": {"status": "failed", "attempts": 1, "reason": "no definition"}}})");
  // The view covers what the warm-up covers: the four built-in models the configuration needs are
  // required and not yet in the ledger, so the configuration is not available.
  auto reply = warmup_reply();
  expect_reference_json(reply);
  // total counts the two ledger rows and ready the one that succeeded, while required counts the
  // four models, which have no rows yet. Rows are ordered by resource name, and the skill's
  // missing reason is written as null.
  EXPECT_EQ(reply, (ControlOutcome{"",
                                   R"({"available":false,"config":"cfg@0","ready":1,"required":4,"resources":[)"
                                   R"({"attempts":1,"reason":"no definition","required":false,"resource":"Loop:l1@0","status":"failed"},)"
                                   R"({"attempts":1,"reason":null,"required":false,"resource":"Skill:s1@0","status":"ready"}],"total":2})",
                                   true}));
}

}  // namespace
}  // namespace corvane::serve::control
