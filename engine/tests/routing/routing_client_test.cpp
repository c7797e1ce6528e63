// The routing client: roles and plain names to clients, the grammar road with its single
// retry, deleted catalog entries, the funded planner, the warning of a substituted entry,
// turn bindings on a copy, and the bindings file.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/daemon_client.h"
#include "llm/relay/relay_client.h"
#include "llm_clients/model_client_support.h"
#include "model/catalog/model_catalog.h"
#include "routing/config_role_bindings.h"
#include "routing/funded_planner.h"
#include "routing/routing_client.h"
#include "secrets/vault_key.h"
#include "support/fake_model_daemon.h"
#include "support/fake_model_servers.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

using corvane::testing::ScriptedCall;
using corvane::testing::ScriptedModelClient;

// No test needs an answer from this address: the entry is either deleted before the call or passed
// over by a grammar call.
model::CatalogEntry ollama_entry(std::string id, std::string name) {
  return {std::move(id), std::move(name), {model::Provider::Ollama{}}, "http://127.0.0.1:9", "llama3",
          std::nullopt, 8192, "2026-01-01T00:00:00+00:00", ""};
}

// Loads, changes one role and saves, so bindings stored for the other roles stay as they were. A
// failed ASSERT_TRUE leaves this helper but not the calling test, which would carry on with the
// old binding.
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

TEST(RoutingClient, DeletedCatalogEntryFallsBackForCallsAndFailsTheResolver) {
  auto entry = ollama_entry("gone-1", "Gone Model");
  // The order matters: the entry is saved, bound and then removed, which leaves a stored binding
  // whose id matches nothing in the catalog.
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  bind(RoleSlot::Planner, entry);
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{}));

  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  RoutingClient gateway = new_routing_client(embedded);
  auto messages = hello();
  // The scripted client answers "reply from" and the model name it was given, so the text shows
  // what reached it. Here that is the role name "planner", not the "llama3" of the deleted entry.
  EXPECT_EQ(*gateway.complete("planner", messages, std::nullopt, false, {}), "reply from planner");
  // The resolver is stricter than a call: the same dangling binding is an error here. The catalog
  // is empty by now, so the name in the message can come only from the binding itself.
  EXPECT_EQ(gateway.resolve_role_binding(RoleSlot::Planner).error().display(),
            "AI error: catalog model 'Gone Model' is no longer in the catalog");
  // A plain name that matches nothing reaches the embedded client unchanged.
  EXPECT_EQ(*gateway.complete("some-model:7b", messages, std::nullopt, false, {}), "reply from some-model:7b");
}

TEST(RoutingClient, GrammarCallsRunEmbeddedWithOneRetryOnDecodeFailures) {
  auto entry = ollama_entry("o-1", "Ollama Fake");
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  bind(RoleSlot::Reviewer, entry);
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  RoutingClient gateway = new_routing_client(embedded);
  auto messages = hello();

  // Each row scripts the outcome of the grammar call and gives the number of calls the embedded
  // client must see. With the cause attached, the first call fails, a second one follows and the
  // reply is good; without it, the first failure is final.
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
    // The handler holds the current row by reference, so it is replaced at the start of each pass
    // before the next call is made. It serves complete_json alone; the retry arrives as "complete"
    // and gets the client's ordinary reply, which is why the second row ends well.
    embedded->on_complete_json = [&](const ScriptedCall&) -> Result<std::string> {
      if (row.failure.empty()) return std::string(R"({"a":1})");
      EngineError failure = EngineError::ai(row.failure);
      return fail(row.grammar_decode ? std::move(failure).with(EngineError::Cause::GrammarDecode) : failure);
    };
    // The client keeps its calls across rows, so each row counts from this mark instead of from
    // zero.
    const std::size_t before = embedded->calls().size();
    auto reply = gateway.complete_json("reviewer", messages, std::nullopt, std::string("root ::= x"), {});
    EXPECT_EQ(bool(reply), row.ok) << row.failure;
    auto calls = embedded->calls();
    ASSERT_EQ(calls.size() - before, row.calls) << row.failure;
    // The reviewer is bound to an Ollama entry, yet the grammar call lands on the embedded client
    // under the role's own name, not under "llama3".
    EXPECT_EQ(calls[before].model, "reviewer");
    if (row.calls == 2) {
      // The retry gives up the grammar but still asks for JSON: it is a plain completion with the
      // json flag set.
      EXPECT_EQ(calls[before + 1].operation, "complete");
      EXPECT_TRUE(calls[before + 1].json);
    }
  }
  // Being bound to a catalog entry is not enough to count as external; an Ollama entry does not.
  EXPECT_FALSE(gateway.routes_to_external_cli("reviewer"));
}

// The daemon road end to end: the daemon's failure texts decide the retry by the rule (any
// letter case, "detokenize" or "unknown token type"), and nothing else does.
TEST(RoutingClient, DaemonDecodeFailuresRetryByTheirText) {
  // Unlike the test above, no cause is attached by hand here. The failure is plain text from a
  // fake daemon, and the real daemon client has to recognise it before the routing client can
  // retry.
  corvane::testing::TempDir dir;
  corvane::testing::FakeModelDaemon daemon(dir.path());
  std::string failure;
  std::vector<bool> with_grammar;  // one per infer request, in order
  daemon.on("infer", [&](const nlohmann::ordered_json& body, corvane::testing::FakeModelDaemon::Replies& replies) {
    // A request without a "grammar" field falls back on a null value, which is not a string, so it
    // is recorded as false.
    const bool grammar = body.value("grammar", nlohmann::ordered_json()).is_string();
    with_grammar.push_back(grammar);
    // Requests with a grammar fail in every row and those without one succeed. A good reply
    // therefore proves that the second request was sent without its grammar.
    if (grammar) return replies.send(corvane::testing::FakeModelDaemon::error(failure));
    replies.send(corvane::testing::FakeModelDaemon::infer_chunk(R"({"a":1})"));
    replies.send(corvane::testing::FakeModelDaemon::infer_done());
  });
  daemon::DaemonHandleOptions options;
  options.runtime_dir = dir.path();
  options.endpoint_hosts = std::vector<std::string>{};
  auto embedded = std::make_shared<daemon::DaemonClient>(std::make_shared<daemon::DaemonHandle>(options));
  RoutingClient gateway = new_routing_client(embedded);
  auto messages = hello();

  // "grammar sampling failed" is not retried here, though the scripted test retries the same
  // words: there the cause was set by hand, while here the text alone must lead to it.
  const struct {
    const char* failure;
    bool retried;
  } rows[] = {
      {"Unknown token type 7", true},
      {"detokenize", true},
      {"llama: DETOKENIZE failed for id 4", true},
      {"grammar sampling failed: empty grammar stack", false},
      {"out of memory", false},
  };
  for (const auto& row : rows) {
    // The daemon's handler reads this variable by reference, so setting it before the call changes
    // the error for this row without registering a new handler.
    failure = row.failure;
    with_grammar.clear();
    auto reply = gateway.complete_json("reviewer", messages, std::nullopt, std::string("root ::= x"), {});
    EXPECT_EQ(bool(reply), row.retried) << row.failure;
    if (reply) {
      EXPECT_EQ(*reply, R"({"a":1})");
    }
    // One entry per request: {true, false} is a grammar request and its retry without one, {true}
    // a request that was not repeated. A second retry would show up as a third entry.
    const std::vector<bool> expected = row.retried ? std::vector<bool>{true, false} : std::vector<bool>{true};
    EXPECT_EQ(with_grammar, expected) << row.failure;
  }
}

model::CatalogEntry entry_of(std::string id, std::string name, model::Provider provider, std::string base,
                             std::string model_name, std::uint32_t context = 8192) {
  return {std::move(id), std::move(name), std::move(provider), std::move(base), std::move(model_name),
          std::nullopt, context, "2026-01-01T00:00:00+00:00", ""};
}

TEST(RoutingClient, CatalogEdgeCases) {
  const model::Provider cli{model::Provider::ExternalCli{"claude", {}}};
  const model::Provider ollama{model::Provider::Ollama{}};
  const model::Provider funded{model::Provider::PlatformFunded{}};
  // Each row sets up a catalog and perhaps an agent binding, then tells what one called name
  // resolves to. A CLI entry of 32768 tokens reports 200000, while 32000 is kept. Of two entries
  // named "Twin" the first in the catalog wins. For a role the id decides: {"cli-a", "renamed"}
  // still finds Cli A, and {"o1", "Cli A"} goes to Ollama although the name fits the CLI entry.
  const struct {
    const char* what;
    std::vector<model::CatalogEntry> catalog;
    std::optional<model::ModelRef> agent;  // the agent role's binding
    const char* name;                      // the name called
    const char* client;                    // the routed client's name
    const char* model;
    std::uint32_t context;  // 0: not checked
    bool external;
  } cases[] = {
      {"external cli of 32768", {entry_of("cli-a", "Cli A", cli, "", "sonnet", 32768)}, std::nullopt, "Cli A",
       "external-cli:claude", "sonnet", 200000, true},
      {"external cli of 32000", {entry_of("cli-a", "Cli A", cli, "", "sonnet", 32000)}, std::nullopt, "Cli A",
       "external-cli:claude", "sonnet", 32000, true},
      {"two entries of one name", {entry_of("t1", "Twin", ollama, "http://127.0.0.1:9", "first"),
                                   entry_of("t2", "Twin", cli, "", "second")},
       std::nullopt, "Twin", "ollama", "first", 0, false},
      {"role bound by id", {entry_of("cli-a", "Cli A", cli, "", "sonnet"), entry_of("o1", "Other", ollama, "http://127.0.0.1:9", "l3")},
       model::ModelRef{model::ModelRef::Catalog{"cli-a", "renamed"}}, "agent", "external-cli:claude", "sonnet", 0,
       true},
      // The externality probe falls back on the name; the routing does not.
      {"role bound by name only", {entry_of("cli-a", "Cli A", cli, "", "sonnet")},
       model::ModelRef{model::ModelRef::Catalog{"gone", "Cli A"}}, "agent", "embedded", "coding", 0, true},
      {"id before name", {entry_of("cli-a", "Cli A", cli, "", "sonnet"), entry_of("o1", "Other", ollama, "http://127.0.0.1:9", "l3")},
       model::ModelRef{model::ModelRef::Catalog{"o1", "Cli A"}}, "agent", "ollama", "l3", 0, false},
      {"funded entry by name", {entry_of("f1", "Relay X", funded, "http://127.0.0.1:9//", "Planner")}, std::nullopt,
       "Relay X", "relay:planner", "Planner", 0, false},
      {"funded entry by role", {entry_of("f1", "Relay X", funded, "http://127.0.0.1:9//", "Planner")},
       model::ModelRef{model::ModelRef::Catalog{"f1", "Relay X"}}, "agent", "relay:planner", "Planner", 0, false},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(model::save_model_catalog(model::Catalog{row.catalog}));
    // Starting from the defaults instead of the saved table keeps the agent binding of one row out
    // of the next.
    SegmentConfig bindings = default_segment_config();
    if (row.agent) set_role_binding(bindings, RoleSlot::Agent, *row.agent);
    ASSERT_TRUE(save_segment_config(bindings));
    auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
    RoutingClient gateway = new_routing_client(embedded);

    // Only the route is resolved and nothing is sent, so the addresses in the catalog need not
    // answer.
    auto [client, model] = gateway.resolve_route(gateway.locate(row.name));
    EXPECT_EQ(client->name(), row.client) << row.what;
    EXPECT_EQ(model, row.model) << row.what;
    if (row.context) {
      EXPECT_EQ(gateway.capabilities(row.name).context_tokens, row.context) << row.what;
    }
    // This probe and the route can differ on purpose. With the binding {"gone", "Cli A"} the route
    // falls back to the embedded "coding", while the probe finds the CLI entry by its name and
    // says true.
    EXPECT_EQ(gateway.routes_to_external_cli(row.name), row.external) << row.what;
    // A funded entry is wrapped on the role road only; its relay base loses every trailing "/".
    if (std::string_view(row.client).starts_with("relay:")) {
      // A row with an agent binding calls the role "agent"; the other relay row calls the entry by
      // its name. That alone decides whether the wrapper is expected.
      const bool by_role = row.agent.has_value();
      EXPECT_EQ(dynamic_cast<const FundedPlannerClient*>(client.get()) != nullptr, by_role) << row.what;
      if (!by_role) {
        EXPECT_EQ(dynamic_cast<const llm::relay::RelayClient&>(*client).base_url(), "http://127.0.0.1:9");
      }
    }
  }
}

TEST(RoutingClient, FundedPlannerRoleAnswersFromTheEmbeddedPlannerWhenTheRelayFails) {
  llm::testing::ScopedEgressRoad road;
  corvane::testing::FakeRelay relay;
  // The relay refuses with 402 for both calls below, so any good answer has to come from somewhere
  // else.
  relay.set_reply({402, {"out of credit"}});
  ScopedEnv key("CORVANE_KEY", "ck_test");
  ScopedEnv api("CORVANE_API_URL", relay.base_url());
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{
      {entry_of(std::string(kFundedPlannerId), std::string(kFundedPlannerName), {model::Provider::PlatformFunded{}},
                relay.base_url(), "planner", kFundedPlannerContextWindow)}}));
  // The entry is read back from the saved catalog, so the binding carries the id and name as they
  // were stored.
  bind(RoleSlot::Planner, model::load_model_catalog()[0]);
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  RoutingClient gateway = new_routing_client(embedded);
  auto messages = hello();

  // On the role road the relay's refusal is hidden: the wrapper turns to the embedded client,
  // which is called once under the name "planner".
  EXPECT_EQ(*gateway.complete("planner", messages, std::nullopt, false, {}), "reply from planner");
  ASSERT_EQ(embedded->calls().size(), 1u);
  EXPECT_EQ(embedded->calls()[0].model, "planner");
  // The entry's plain name reaches the bare relay, whose refusal comes back as it is.
  auto bare = gateway.complete(kFundedPlannerName, messages, std::nullopt, false, {});
  ASSERT_FALSE(bare);
  // Without the wrapper the 402 reaches the caller as its own error kind, and the embedded
  // client's count stays at 1.
  EXPECT_EQ(bare.error().kind(), EngineError::Kind::PlanningCreditExhausted);
  EXPECT_EQ(embedded->calls().size(), 1u);
  // Two calls gave two relay requests. The role call did try the relay before falling back, and
  // neither refusal was tried again.
  EXPECT_EQ(relay.requests().size(), 2u);
}

TEST(RoutingClient, AnEntryWhoseKeyDoesNotOpenIsReplacedWithOneWarning) {
  auto entry = entry_of("k1", "Keyed Cloud", {model::Provider::OpenaiApi{}}, "https://api.example.com/v1", "gpt");
  // Sealed with another vault key than the catalog's.
  entry.api_key_enc = *secrets::encrypt_vault_secret(std::string(32, '\x07'), "sk-never-shown-0123456789");
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  bind(RoleSlot::Reviewer, entry);
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  RoutingClient gateway = new_routing_client(embedded);
  auto messages = hello();

  // Capturing has to start before the first call, because the warning is written once and later
  // calls stay silent.
  ScopedStatusCapture status;
  EXPECT_EQ(*gateway.complete("reviewer", messages, std::nullopt, false, {}), "reply from reviewer");
  // The first call reaches the entry through its role, this one through its name. Both fall back
  // to the embedded client under the name that was called, and together they leave a single
  // warning.
  EXPECT_EQ(*gateway.complete("Keyed Cloud", messages, std::nullopt, false, {}), "reply from Keyed Cloud");
  auto lines = status.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[gateway] catalog model 'Keyed Cloud' (k1) cannot be used: "), std::string::npos)
      << lines[0];
  // The warning names the entry and its id but must not contain the key.
  EXPECT_EQ(lines[0].find("sk-never-shown"), std::string::npos);

  // A role bound to a deleted entry still falls back without a word.
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{}));
  EXPECT_EQ(*gateway.complete("reviewer", messages, std::nullopt, false, {}), "reply from reviewer");
  // The count is still 1 from the earlier warning, so the deleted entry added no line.
  EXPECT_EQ(status.lines().size(), 1u);
}

TEST(RoutingClient, TurnBindingsChangeOnlyTheirCopy) {
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  RoutingClient shared = new_routing_client(embedded);
  // A turn works on a copy of the shared client, so what is set on the copy must not show in the
  // original.
  RoutingClient turn = shared;
  SegmentConfig bindings = default_segment_config();
  set_role_binding(bindings, RoleSlot::Agent, model::ModelRef{model::ModelRef::Embedded{"turn-model"}});
  turn.turn_bindings = bindings;
  EXPECT_EQ(turn.resolve_route(turn.locate("agent")).second, "turn-model");
  // The shared client still gives "coding", so the bindings set on the copy did not reach it.
  EXPECT_EQ(shared.resolve_route(shared.locate("agent")).second, "coding");
  // The copy keeps the same resolver and embedded client; only the bindings differ between the
  // two.
  EXPECT_EQ(turn.resolver, shared.resolver);
  EXPECT_EQ(turn.embedded, shared.embedded);
}

TEST(RoleBindingsStore, SavedTablesAreSeenByTheNextLoad) {
  SegmentConfig bindings = default_segment_config();
  set_role_binding(bindings, RoleSlot::Reviewer, model::ModelRef{model::ModelRef::Catalog{"e", "E"}});
  ASSERT_TRUE(save_segment_config(bindings));
  EXPECT_EQ(load_segment_config(), bindings);
  // A leftover ".tmp" file beside the table would mean that the save did not finish its last step.
  EXPECT_FALSE(std::filesystem::exists(role_bindings_path().string() + ".tmp"));
  auto text = corvane::testing::read_text(role_bindings_path());
  // The file's layout is fixed, not just its content: two-space indentation, "complexityAnalyzer"
  // first, and no newline at the end.
  EXPECT_EQ(text.substr(0, 40), "{\n  \"complexityAnalyzer\": {\n    \"kind\": ");
  EXPECT_NE(text.back(), '\n');

  // An edit in place (same inode) is seen too.
  corvane::testing::write_text(role_bindings_path(), R"({"agent":{"kind":"embedded","id":"edited-by-hand"}})");
  // The load follows the edit at once, so a table remembered from the save above must not be
  // returned. The edited file names a single role, and loading accepts that.
  EXPECT_EQ(load_segment_config().binding(RoleSlot::Agent), (model::ModelRef{model::ModelRef::Embedded{"edited-by-hand"}}));
}

TEST(RoleBindingsStore, SaveReportsItsFailure) {
  corvane::testing::TempDir dir;
  // "config" is a regular file, so the directory "config/inner" below it cannot be created,
  // whatever rights the user has. The save must report this as an Io error and not pass over it.
  corvane::testing::write_text(dir / "config", "not a directory");
  ScopedEnv config_dir("CORVANE_CONFIG_DIR", (dir / "config" / "inner").string());
  auto saved = save_segment_config(default_segment_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace corvane::routing
