/*
 * Checks the JSON document that reports how far a config's resources are warmed up, and the list
 * of items a config asks for. In the first test ledger rows and items go into build_warmup_status
 * together: the rows fill the resource list and its counts, while the items decide how much is
 * required. The second test turns a config's selections into such items and compares their
 * resource keys, which have the same form as the ledger's.
 */
#include "serve/warmup/warmup_status.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "serve/warmup/warmup_items.h"

namespace corvane::serve::warmup {
namespace {

using model::CatalogItemKind;
using model::StatusRow;
using model::WarmupItem;
using model::WarmupLedger;
using model::WarmupOrigin;
using published_config::state::config_state_key;

// item("m", true) stands for the ledger key "Model:m@3": kind, id and the fixed version have to
// fit a row for the item to count as ready.
WarmupItem item(std::string id, bool required, CatalogItemKind kind = CatalogItemKind::Model) {
  return WarmupItem{std::move(id), "3", std::nullopt, required, WarmupOrigin::Official, kind};
}

TEST(WarmupStatus, DocumentsFromLedgerAndItems) {
  const auto key = config_state_key("cfg", "3");
  // The rows are not entered in key order, so the sorted output is a real check. "Route:gone@2"
  // matches no item in any case and is still reported.
  WarmupLedger mixed;
  mixed.rows = {{"Model:m@3", StatusRow{"failed", 3, "no space", true}},
                {"Loop:l@3", StatusRow{"ready", 1, std::nullopt, false}},
                {"Skill:s@3", StatusRow{"failed", 1, "", false}},
                {"Route:gone@2", StatusRow{"ready", 1, std::nullopt, false}}};
  WarmupLedger model_ready;
  model_ready.rows = {{"Model:m@3", StatusRow{"ready", 1, std::nullopt, true}}};
  struct Case {
    const char* name;
    WarmupLedger ledger;
    std::vector<WarmupItem> items;
    const char* expected;
  };
  // "ready" and "total" count rows, "required" counts items, so the same item given twice makes 2
  // against one row. A required item without a ready row makes the config unavailable, even with
  // an empty ledger. A row's own required flag does not: the failed model row leaves `available`
  // true when no required item is passed.
  const Case cases[] = {
      {"nothing at all", {}, {}, R"({"available":true,"config":"cfg@3","ready":0,"required":0,"resources":[],"total":0})"},
      {"required never queued", {}, {item("m", true)},
       R"({"available":false,"config":"cfg@3","ready":0,"required":1,"resources":[],"total":0})"},
      {"required failed, rows in key order, empty reason kept", mixed,
       {item("m", true), item("l", false, CatalogItemKind::Loop)},
       R"({"available":false,"config":"cfg@3","ready":2,"required":1,"resources":[)"
       R"({"attempts":1,"reason":null,"required":false,"resource":"Loop:l@3","status":"ready"},)"
       R"({"attempts":3,"reason":"no space","required":true,"resource":"Model:m@3","status":"failed"},)"
       R"({"attempts":1,"reason":null,"required":false,"resource":"Route:gone@2","status":"ready"},)"
       R"({"attempts":1,"reason":"","required":false,"resource":"Skill:s@3","status":"failed"}],"total":4})"},
      {"optional failure leaves it available", mixed, {item("s", false, CatalogItemKind::Skill)},
       R"({"available":true,"config":"cfg@3","ready":2,"required":0,"resources":[)"
       R"({"attempts":1,"reason":null,"required":false,"resource":"Loop:l@3","status":"ready"},)"
       R"({"attempts":3,"reason":"no space","required":true,"resource":"Model:m@3","status":"failed"},)"
       R"({"attempts":1,"reason":null,"required":false,"resource":"Route:gone@2","status":"ready"},)"
       R"({"attempts":1,"reason":"","required":false,"resource":"Skill:s@3","status":"failed"}],"total":4})"},
      {"required ready", model_ready, {item("m", true), item("m", true)},
       R"({"available":true,"config":"cfg@3","ready":1,"required":2,"resources":[)"
       R"({"attempts":1,"reason":null,"required":true,"resource":"Model:m@3","status":"ready"}],"total":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(build_warmup_status(key, c.ledger, c.items)), c.expected) << c.name;
  }
}

TEST(WarmupStatus, ConfigItemsFollowTheSelections) {
  auto config = published_config::read_resolved_config(R"({"configId": "cfg", "version": "",
    "selections": {"routes": ["r1"], "loops": [{"id": " l1 "}, "l1"], "skills": ["s1", "s2"],
                   "roles": ["coder"], "agents": ["ignored"]}})");
  ASSERT_TRUE(config) << config.error().display();
  std::vector<std::string> keys;
  for (const auto& it : collect_config_warmup_items(*config)) {
    EXPECT_FALSE(it.required);
    EXPECT_EQ(it.origin, WarmupOrigin::Local);
    EXPECT_FALSE(it.detail);
    keys.push_back(model::resource_key(it));
  }
  // An empty version becomes "0", and the two spellings of the loop, " l1 " and "l1", give one key
  // after trimming. Skills come first and routes last although the config lists routes first, and
  // the "agents" selection gives no item.
  EXPECT_EQ(keys, (std::vector<std::string>{"Skill:s1@0", "Skill:s2@0", "Role:coder@0", "Loop:l1@0", "Route:r1@0"}));
  config->selections = json::Value::object();
  EXPECT_TRUE(collect_config_warmup_items(*config).empty());
}

}  // namespace
}  // namespace corvane::serve::warmup
