/*
 * Covers the JSON ledger that keeps one status row for each warmed-up resource. The path follows
 * from a config state key and CORVANE_CONFIG_STATE_DIR, so the file tests set that variable first.
 * Loading accepts several layouts and turns damage into an empty ledger, while saving writes a
 * single layout that loads back equal.
 */
#include "model/catalog/warmup_ledger.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

using published_config::state::config_state_key;

TEST(WarmupLedgerRead, ResourceKeysNameKindIdAndVersion) {
  // Kind, id and version make up the key; the other members differ between these two calls and
  // leave no trace. The id goes in as it stands, even with "|" and ":" in it.
  EXPECT_EQ(resource_key({"web-search", "3", std::nullopt, false, WarmupOrigin::Local, CatalogItemKind::Skill}),
            "Skill:web-search@3");
  EXPECT_EQ(resource_key({"mel1|none|x|gguf||latest", "0", "b3:aa", true, WarmupOrigin::Official, CatalogItemKind::Model}),
            "Model:mel1|none|x|gguf||latest@0");
  EXPECT_EQ(catalog_item_kind_name(CatalogItemKind::Other), "Other");
  EXPECT_EQ(catalog_item_kind_name(CatalogItemKind::Route), "Route");
  EXPECT_EQ(warmup_origin_name(WarmupOrigin::Api), "Api");
}

TEST(WarmupLedgerRead, FileFormsAndDamage) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_CONFIG_STATE_DIR", dir.path().string());
  const auto key = config_state_key("cfg", "4");
  EXPECT_EQ(warmup_ledger_path(key), dir / "cfg" / "4" / "warmup-ledger.json");
  EXPECT_TRUE(load_warmup_ledger(key).rows.empty());  // no file

  // The members follow the order of the array form: status, attempts, reason, required.
  const StatusRow failed{"failed", 1, "boom", false};
  const StatusRow ready{"ready", 2, std::nullopt, true};
  struct Case {
    const char* text;
    std::map<std::string, StatusRow> rows;
  };
  // Rows may be objects or arrays, and the first two texts load alike. Only the status is needed:
  // attempts fall back to 0, required to false and the reason to none. An empty reason stays
  // distinct from a missing one. 4294967296 is 2^32, one more than 32 unsigned bits hold.
  // Whitespace may follow the JSON, but a stray "x", a second "rows" or a fifth array element
  // counts as damage.
  const Case cases[] = {
      {R"({"rows": {"Loop:l@4": {"status": "failed", "attempts": 1, "reason": "boom", "required": false},
                    "Model:m@4": {"status": "ready", "attempts": 2, "required": true}}})",
       {{"Loop:l@4", failed}, {"Model:m@4", ready}}},
      {R"([{"Loop:l@4": ["failed", 1, "boom", false], "Model:m@4": ["ready", 2, null, true]}])",
       {{"Loop:l@4", failed}, {"Model:m@4", ready}}},
      {R"({"rows": {"Skill:s@4": {"status": "queued"}}, "extra": 1})", {{"Skill:s@4", StatusRow{"queued", 0, {}, false}}}},
      {R"({"rows": {"Skill:s@4": ["failed", 0, ""]}})", {{"Skill:s@4", StatusRow{"failed", 0, "", false}}}},
      {"{\"rows\": {}}\n  ", {}},
      // Damage of any kind reads as an empty ledger.
      {"{}", {}},
      {R"({"rows": {"Skill:s@4": {"attempts": 1}}})", {}},
      {R"({"rows": {"Skill:s@4": {"status": "ready", "attempts": 4294967296}}})", {}},
      {R"({"rows": {"Skill:s@4": {"status": "ready", "attempts": -1}}})", {}},
      {R"({"rows": {"Skill:s@4": {"status": "ready", "required": "yes"}}})", {}},
      {R"({"rows": {"Skill:s@4": ["ready", 1, null, true, 5]}})", {}},
      {R"({"rows": {}, "rows": {}})", {}},
      {R"({"rows": {}} x)", {}},
      {R"({"rows": []})", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Each text replaces the last at the same path, so rows left over from an earlier case would
    // show.
    testing::write_text(warmup_ledger_path(key), c.text);
    EXPECT_EQ(load_warmup_ledger(key).rows, c.rows) << c.text;
  }
}

TEST(WarmupLedgerWrite, AFailedOptionalLoopRowIsWrittenExactlySo) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_CONFIG_STATE_DIR", dir.path().string());
  const auto key = config_state_key("cfg", "4");
  WarmupLedger ledger;
  // The last two arguments are required and attempts, the reverse of their order in StatusRow.
  upsert_warmup_ledger_row(ledger, "Loop:nightly@4",
                           WarmupStatus::failed("selected loop 'nightly' has no definition on this engine"), false, 1);
  upsert_warmup_ledger_row(ledger, "Model:m@4", WarmupStatus::ready(), true, 2);
  ASSERT_TRUE(save_warmup_ledger(ledger, key));
  // Compares the exact bytes: two-space indents, no line break at the end, and no "reason" line at
  // all for the ready row, rather than a null.
  EXPECT_EQ(testing::read_text(warmup_ledger_path(key)),
            "{\n"
            "  \"rows\": {\n"
            "    \"Loop:nightly@4\": {\n"
            "      \"status\": \"failed\",\n"
            "      \"attempts\": 1,\n"
            "      \"reason\": \"selected loop 'nightly' has no definition on this engine\",\n"
            "      \"required\": false\n"
            "    },\n"
            "    \"Model:m@4\": {\n"
            "      \"status\": \"ready\",\n"
            "      \"attempts\": 2,\n"
            "      \"required\": true\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_warmup_ledger(key), ledger);
}

}  // namespace
}  // namespace corvane::model
