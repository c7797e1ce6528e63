// The routing client: roles and plain names to clients, the grammar road with its single
// retry, deleted catalog entries, turn bindings on a copy, and the bindings file.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "model/model_catalog.h"
#include "routing/model_gateway.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

using corvane::testing::ScriptedCall;
using corvane::testing::ScriptedModelClient;

model::CatalogEntry ollama_entry(std::string id, std::string name) {
  return {std::move(id), std::move(name), {model::Provider::Ollama{}}, "http://127.0.0.1:9", "llama3",
          std::nullopt, 8192, "2026-01-01T00:00:00+00:00", ""};
}

void bind(RoleSlot role, const model::CatalogEntry& entry) {
  SegmentConfig bindings = load_segment_config();
  set_role_binding(bindings, role, model::ModelRef{model::ModelRef::Catalog{entry.id, entry.name}});
  ASSERT_TRUE(save_segment_config(bindings));
}

std::vector<threads::ChatMessage> hello() {
  threads::ChatMessage message;
  message.role = "user";
  message.content = "hello";
  return {message};
}

TEST(ModelGatewayRouting, DeletedCatalogEntryFallsBackForCallsAndFailsTheResolver) {
  auto entry = ollama_entry("gone-1", "Gone Model");
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  bind(RoleSlot::Planner, entry);
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{}));

  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  ModelGateway gateway = new_model_gateway(embedded);
  auto messages = hello();
  EXPECT_EQ(*gateway.complete("planner", messages, std::nullopt, false, {}), "reply from planner");
  EXPECT_EQ(gateway.resolve_role_binding(RoleSlot::Planner).error().display(),
            "AI error: catalog model 'Gone Model' is no longer in the catalog");
  // A plain name that matches nothing reaches the embedded client unchanged.
  EXPECT_EQ(*gateway.complete("some-model:7b", messages, std::nullopt, false, {}), "reply from some-model:7b");
}

TEST(ModelGatewayRouting, GrammarCallsRunEmbeddedWithOneRetryOnDecodeFailures) {
  auto entry = ollama_entry("o-1", "Ollama Fake");
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  bind(RoleSlot::Reviewer, entry);
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  ModelGateway gateway = new_model_gateway(embedded);
  auto messages = hello();

  struct Row {
    std::string failure;  // empty: the grammar call succeeds
    bool grammar_decode;  // the failure carries the grammar-decode cause
    std::size_t calls;
    bool ok;
  };
  // Only the cause retries: a message that merely mentions decoding does not.
  const std::vector<Row> rows = {{"", false, 1, true},
                                 {"grammar sampling failed: empty grammar stack", true, 2, true},
                                 {"detokenize: invalid id 7", false, 1, false},
                                 {"out of memory", false, 1, false}};
  for (const auto& row : rows) {
    embedded->on_complete_json = [&](const ScriptedCall&) -> Result<std::string> {
      if (row.failure.empty()) return std::string(R"({"a":1})");
      EngineError failure = EngineError::ai(row.failure);
      return fail(row.grammar_decode ? std::move(failure).with(EngineError::Cause::GrammarDecode) : failure);
    };
    const std::size_t before = embedded->calls().size();
    auto reply = gateway.complete_json("reviewer", messages, std::nullopt, std::string("root ::= x"), {});
    EXPECT_EQ(bool(reply), row.ok) << row.failure;
    auto calls = embedded->calls();
    ASSERT_EQ(calls.size() - before, row.calls) << row.failure;
    EXPECT_EQ(calls[before].model, "reviewer");
    if (row.calls == 2) {
      EXPECT_EQ(calls[before + 1].operation, "complete");
      EXPECT_TRUE(calls[before + 1].json);
    }
  }
  EXPECT_FALSE(gateway.routes_to_external_cli("reviewer"));
}

TEST(ModelGatewayRouting, TurnBindingsChangeOnlyTheirCopy) {
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  ModelGateway shared = new_model_gateway(embedded);
  ModelGateway turn = shared;
  SegmentConfig bindings = default_segment_config();
  set_role_binding(bindings, RoleSlot::Agent, model::ModelRef{model::ModelRef::Embedded{"turn-model"}});
  turn.turn_bindings = bindings;
  EXPECT_EQ(turn.resolve_route("agent").second, "turn-model");
  EXPECT_EQ(shared.resolve_route("agent").second, "coding");
  EXPECT_EQ(turn.resolver, shared.resolver);
  EXPECT_EQ(turn.embedded, shared.embedded);
}

TEST(RoleBindingsStore, SavedTablesAreSeenByTheNextLoad) {
  SegmentConfig bindings = default_segment_config();
  set_role_binding(bindings, RoleSlot::Reviewer, model::ModelRef{model::ModelRef::Catalog{"e", "E"}});
  ASSERT_TRUE(save_segment_config(bindings));
  EXPECT_EQ(load_segment_config(), bindings);
  EXPECT_FALSE(std::filesystem::exists(role_bindings_path().string() + ".tmp"));
  auto text = corvane::testing::read_text(role_bindings_path());
  EXPECT_EQ(text.substr(0, 40), "{\n  \"complexityAnalyzer\": {\n    \"kind\": ");
  EXPECT_NE(text.back(), '\n');

  // An edit in place (same inode) is seen too.
  corvane::testing::write_text(role_bindings_path(), R"({"agent":{"kind":"embedded","id":"edited-by-hand"}})");
  EXPECT_EQ(load_segment_config().binding(RoleSlot::Agent), (model::ModelRef{model::ModelRef::Embedded{"edited-by-hand"}}));
}

TEST(RoleBindingsStore, SaveReportsItsFailure) {
  corvane::testing::TempDir dir;
  corvane::testing::write_text(dir / "config", "not a directory");
  ScopedEnv config_dir("CORVANE_CONFIG_DIR", (dir / "config").string());
  auto saved = save_segment_config(default_segment_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace corvane::routing
