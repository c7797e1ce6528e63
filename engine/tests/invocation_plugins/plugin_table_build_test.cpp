// Filing the configured plugin table from the plugins domain and the approval rules, and the
// gateway stages it drives.
#include "invocation/gateway/plugin_table_build.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "invocation/plugins/plugin_runtime.h"
#include "published_config/config_document.h"
#include "core/status_line.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_plugin_server.h"

namespace corvane::invocation::plugins {
namespace {

using gateway::build_plugin_table_from_config;
using gateway::plugin_table_from_config;

// Turns JSON text for plugins and approval rules into a ResolvedConfig, builds the plugin table
// from it and checks two things: which lists each definition lands in, and how those lists steer a
// gateway. The filing tests render the whole table as one string and compare it with the expected
// text, along with the warnings logged. The gateway tests start from a McpGateway with scripted
// targets, attach a table, then invoke and read the outcome and the call counters. The table has
// to be attached before the invoke whose outcome depends on it.
json::Value parse_table(const std::string& text) {
  auto value = json::parse(text);
  // Throws because the gtest ASSERT macros cannot be used in a function that returns a value; the
  // exception carries the text that failed to parse.
  if (!value) throw std::runtime_error(text);
  return *value;
}

// `extra` is pasted unchanged after the target object, so it must be empty or start with a comma,
// as in `,"order":5`. Leaving it empty gives an entry with neither matcher nor order.
std::string entry(const std::string& id, const std::string& extra = "", const std::string& point = "entry") {
  return R"({"publicId":")" + id + R"(","attachPoint":")" + point +
         R"(","mode":"sync","capabilities":["gate"],"target":{"kind":"builtin","module":"builtin:x"})" + extra + "}";
}

// The filed lists as "point.class:ids", one per non-empty list, in list order.
std::string filing_of(const ConfiguredPluginTable& table) {
  std::vector<std::string> lines;
  // This order and the class codes below fix the layout of every expected string: entry lists
  // first, then exit, then during.
  for (AttachPoint point : {AttachPoint::Entry, AttachPoint::Exit, AttachPoint::During}) {
    for (std::size_t code = 0; code < kResourceClassCount; ++code) {
      // Lists come out by class code, not in the order a matcher names them: the "two classes" row
      // matches mcp before worker, yet expects "entry.worker:w entry.mcp:w".
      const auto resource_class = static_cast<ResourceClass>(code);
      const PluginList& list = table.list(point, resource_class);
      if (list.empty()) continue;
      std::vector<std::string> ids;
      // Ids keep their position in the list, so the string also shows the order in which the table
      // sorted them.
      for (const auto& def : list) ids.push_back(def->public_id);
      lines.push_back(fmt::format("{}.{}:{}", attach_point_name(point), resource_class_name(resource_class),
                                  fmt::join(ids, ",")));
    }
  }
  return fmt::format("{}", fmt::join(lines, " "));
}

// The same ids filed in all 14 columns of `point`.
std::string all_columns(std::string_view point, std::string_view ids) {
  std::vector<std::string> lines;
  // Walks the codes in the same order as filing_of, since the two strings are compared whole.
  // `point` must be spelled as attach_point_name spells it.
  for (std::size_t code = 0; code < kResourceClassCount; ++code) {
    lines.push_back(fmt::format("{}.{}:{}", point, resource_class_name(static_cast<ResourceClass>(code)), ids));
  }
  return fmt::format("{}", fmt::join(lines, " "));
}

// Both domains go through the full build for each row, and filing and warnings are compared
// exactly. An empty warnings list therefore also demands that nothing was warned about.
TEST(PluginTableBuildTest, FilingEdges) {
  // Limits an entry to one class so that its row expects a single list; an entry without a matcher
  // is filed under every class.
  const std::string mcp = R"(,"matcher":{"resourceClasses":["mcp"]})";
  struct Row {
    std::string name;
    // Either a bare array of entries or an object holding them under "plugins"; the rows use both
    // forms.
    std::string plugins;
    std::string hitl;
    std::string filing;
    std::vector<std::string> warnings;
  };
  // In the first row, orders 5 and 1 come out as "one,five". In the second neither entry has an
  // order, so b stays ahead of a, and the approval rule's gate follows both. A matcher naming only
  // the unknown class "moon" is treated like no matcher: the entry lands in every during list,
  // without a warning.
  const std::vector<Row> rows = {
      {"ascending order", "[" + entry("five", mcp + R"(,"order":5)") + "," + entry("one", mcp + R"(,"order":1)") + "]",
       "null", "entry.mcp:one,five", {}},
      {"equal orders keep config order, then gates",
       R"({"plugins":[)" + entry("b", mcp) + "," + entry("a", mcp) + "]}",
       R"({"rules":[{"publicId":"gate","target":{"kind":"mcpServer"}}]})", "entry.mcp:b,a,gate", {}},
      {"two classes", "[" + entry("w", R"(,"matcher":{"resourceClasses":["mcp","worker"]})") + "]", "null",
       "entry.worker:w entry.mcp:w", {}},
      {"no classes", "[" + entry("all", "", "exit") + "]", "null", all_columns("exit", "all"), {}},
      {"unknown classes only", "[" + entry("u", R"(,"matcher":{"resourceClasses":["moon"]})", "during") + "]", "null",
       all_columns("during", "u"), {}},
      {"object without plugins", R"({"other":[]})", "null", "", {}},
      {"null domain", "null", "null", "", {}},
      {"string domain", R"("plugins")", "null", "", {"plugins: domain is not an object/array; no plugins attached"}},
      {"disabled entry", "[" + entry("off", mcp + R"(,"enabled":false)") + "]", "null", "", {}},
      {"invalid entry", R"([{"publicId":"bad","attachPoint":"nowhere"}])", "null", "",
       {"plugins: bad has an unknown attachPoint; skipped"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    published_config::ResolvedConfig config;
    config.plugins = parse_table(row.plugins);
    config.hitl = parse_table(row.hitl);
    // Created before the table is built, so that the build's messages are captured, and anew for
    // each row, so that one row's warnings don't count in the next.
    ScopedLogCapture logs;
    auto table = plugin_table_from_config(config);
    EXPECT_EQ(filing_of(*table), row.filing);
    std::vector<std::string> warnings;
    for (const auto& log : logs.entries()) {
      // Messages at other levels are ignored, so the build may log them without breaking a row.
      if (log.level == LogLevel::Warn) warnings.push_back(log.message);
    }
    EXPECT_EQ(warnings, row.warnings);
  }
}

TEST(PluginTableBuildTest, OneDefinitionIsSharedByAllItsLists) {
  published_config::ResolvedConfig config;
  config.plugins = parse_table("[" + entry("shared") + "]");
  auto table = plugin_table_from_config(config);
  // Compares addresses, not contents: two equal copies of the definition would fail here.
  EXPECT_EQ(table->list(AttachPoint::Entry, ResourceClass::Model)[0].get(),
            table->list(AttachPoint::Entry, ResourceClass::Host)[0].get());
}

using invocation::testing::GatewayFixture;
using invocation::testing::ScriptedTarget;
using invocation::testing::make_invocation;
using invocation::testing::ok_outcome;

// A plugin table that counts the events handed to it and passes them on.
class CountingPluginTable final : public PluginTable {
 public:
  // `inner` must not be null, since the forwarding methods dereference it unchecked.
  explicit CountingPluginTable(std::shared_ptr<const PluginTable> inner) : inner_(std::move(inner)) {}
  // Not counted: asking whether a list holds plugins hands over no event, and the counters are
  // meant to show only stages that really ran.
  bool has_plugins(AttachPoint point, ResourceClass resource_class) const override {
    return inner_->has_plugins(point, resource_class);
  }
  void dispatch_observe(const PluginEvent& event) const override { inner_->dispatch_observe(event); }
  // Any point other than Exit raises entry_runs, During included. The count goes up before
  // forwarding, so a run is recorded whatever the inner table answers.
  PluginAnswer run_at_point(PluginEvent& event, std::stop_token stop) const override {
    (event.attach_point == AttachPoint::Exit ? exit_runs : entry_runs).fetch_add(1);
    return inner_->run_at_point(event, std::move(stop));
  }
  // Mutable because run_at_point is const, and atomic so that runs on several threads are counted
  // correctly.
  mutable std::atomic<int> entry_runs{0};
  mutable std::atomic<int> exit_runs{0};

 private:
  std::shared_ptr<const PluginTable> inner_;
};

// A gateway with an Mcp and a Worker target, both answering Ok. Members are destroyed in reverse
// order, so this struct's hold on the gateway is released before the fixture it was built from
// goes away.
struct McpGateway {
  GatewayFixture fixture;
  // Held as a member so that tests can read invoke_calls and tell whether a call got past the
  // plugin stages.
  std::shared_ptr<ScriptedTarget> target = std::make_shared<ScriptedTarget>(
      TargetKind::Mcp, [](const Invocation&, std::stop_token) { return ok_outcome(json::Value{{"ok", true}}); });
  std::shared_ptr<gateway::GlobalGateway> gateway;

  McpGateway() {
    targets::register_invocation_target(fixture.targets, target);
    targets::register_invocation_target(
        fixture.targets, std::make_shared<ScriptedTarget>(TargetKind::Worker, [](const Invocation&, std::stop_token) {
          return ok_outcome(json::Value("w"));
        }));
    gateway = fixture.build();
  }
};

TEST(PluginTableGatewayTest, EmptyListsBuildNoEventAndExitConsultsTheExitListOnly) {
  McpGateway mcp;
  published_config::ResolvedConfig config;
  config.plugins = parse_table("[" + entry("d", R"(,"matcher":{"resourceClasses":["worker"]})", "during") + "]");
  // The test keeps its own pointer to the wrapper, so the counters stay readable after the gateway
  // has been given the table.
  auto counting = std::make_shared<CountingPluginTable>(plugin_table_from_config(config));
  mcp.gateway->set_plugin_table(counting);

  // The Mcp call goes first, while both counters are still zero. The single entry run seen
  // afterwards can then only come from the Worker call.
  EXPECT_EQ(mcp.gateway->invoke(make_invocation(TargetKind::Mcp, "th-empty", "fs", "read")).variant, OutcomeVariant::Ok);
  EXPECT_EQ(counting->entry_runs.load() + counting->exit_runs.load(), 0) << "no list of the mcp class holds a plugin";

  EXPECT_EQ(mcp.gateway->invoke(make_invocation(TargetKind::Worker, "th-empty")).variant, OutcomeVariant::Ok);
  EXPECT_EQ(counting->entry_runs.load(), 1) << "a during plugin opens the entry stage";
  EXPECT_EQ(counting->exit_runs.load(), 0) << "but not the exit stage";
}

// Only the hitl domain is set, so the suspension comes from the approval rule alone, with no
// configured plugin taking part.
TEST(PluginTableGatewayTest, AnApprovalRuleSuspendsUntilApproved) {
  McpGateway mcp;
  published_config::ResolvedConfig config;
  // Here the rules are a bare array, while the filing test wraps them in an object under "rules".
  // The mcpServerRef narrows the gate to the server "fs".
  config.hitl = parse_table(R"([{"publicId":"ask-fs","target":{"kind":"mcpServer","mcpServerRef":"fs"}}])");
  build_plugin_table_from_config(*mcp.gateway, config);

  InvocationOutcome suspended = mcp.gateway->invoke(make_invocation(TargetKind::Mcp, "th-hitl", "fs", "read"));
  ASSERT_EQ(suspended.variant, OutcomeVariant::Suspended);
  EXPECT_EQ(mcp.target->invoke_calls.load(), 0);
  EXPECT_EQ(suspended.detail["suspension"]["ruleId"], "ask-fs");
  auto record = suspension_from_outcome(suspended, "a", "b", "c", "d");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->boundary.kind, "mcpServer");
  EXPECT_EQ(record->boundary.point, "entry");
  EXPECT_EQ(record->boundary.target_ref, "fs");
  EXPECT_EQ(record->behavior["ruleId"], "ask-fs");

  EXPECT_EQ(mcp.gateway->invoke(make_invocation(TargetKind::Mcp, "th-hitl", "other", "read")).variant,
            OutcomeVariant::Ok) << "another server is not gated";
  // Repeats the suspended call with the same thread, server and operation; the grant naming the
  // rule's publicId is the only difference that lets it through.
  Invocation approved = make_invocation(TargetKind::Mcp, "th-hitl", "fs", "read");
  approved.grants.hitl_approved_rules = {"ask-fs"};
  InvocationOutcome reached = mcp.gateway->invoke(std::move(approved));
  EXPECT_EQ(reached.variant, OutcomeVariant::Ok);
  EXPECT_EQ(reached.result, (json::Value{{"ok", true}}));
  // The suspended call added 0, the call to "other" 1 and the approved one 1.
  EXPECT_EQ(mcp.target->invoke_calls.load(), 2);
}

TEST(PluginTableGatewayTest, AFailClosedExternalPluginAnswering503Denies) {
  corvane::testing::FakePluginServer server;
  server.script({corvane::testing::PluginReply{503, ""}});
  McpGateway mcp;
  published_config::ResolvedConfig config;
  // The text passes through fmt::format, so literal braces are doubled and the lone pair takes the
  // endpoint, which is known only once the server object exists.
  config.plugins = parse_table(fmt::format(
      R"([{{"publicId":"ext","attachPoint":"entry","mode":"sync","capabilities":["gate"],)"
      R"("outcome":{{"onTimeout":"fail-closed"}},"target":{{"kind":"external","endpoint":"{}"}}}}])",
      server.endpoint()));
  build_plugin_table_from_config(*mcp.gateway, config);

  // The setting is called onTimeout, but this reply is no timeout: a 503 also counts as the plugin
  // being unavailable, and fail-closed turns that into a denial.
  InvocationOutcome denied = mcp.gateway->invoke(make_invocation(TargetKind::Mcp, "th-ext", "fs", "read"));
  ASSERT_EQ(denied.variant, OutcomeVariant::Denied);
  ASSERT_TRUE(denied.denial);
  EXPECT_EQ(denied.denial->policy, "plugin:ext");
  EXPECT_EQ(denied.denial->reason, "plugin ext unavailable: non-2xx 503");
  EXPECT_EQ(mcp.target->invoke_calls.load(), 0);
  // Exactly one request means the 503 was not retried.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::invocation::plugins
