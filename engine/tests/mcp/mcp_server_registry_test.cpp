// The tool catalogue, the server registry over it, server start-up and the call policy.

#include "mcp/mcp_server_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/seams.h"
#include "core/status_line.h"
#include "mcp/mcp_inspector.h"
#include "mcp/mcp_policy.h"

namespace corvane::mcp {
namespace {

using invocation::targets::McpToolRisk;

McpToolEntry tool(std::string name, std::string description = "") {
  McpToolEntry entry;
  entry.name = std::move(name);
  entry.description = std::move(description);
  return entry;
}

std::vector<std::string> qualified(const std::vector<McpToolEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.qualified_name());
  return out;
}

// Answers "tools/list" with the scripted result and counts how often it was asked.
class ScriptedTransport final : public McpTransport {
 public:
  explicit ScriptedTransport(Result<json::Value> tools) : tools_(std::move(tools)) {}
  bool is_http() const override { return false; }
  Result<json::Value> rpc(std::string_view method, json::Value, std::stop_token) override {
    EXPECT_EQ(method, "tools/list");
    ++asked;
    return tools_;
  }
  int asked = 0;

 private:
  Result<json::Value> tools_;
};

// A "tools/list" result naming `names`.
json::Value listing(std::vector<std::string> names) {
  json::Value tools = json::Value::array();
  for (auto& name : names) tools.push_back({{"name", std::move(name)}, {"inputSchema", nullptr}});
  return json::Value{{"tools", std::move(tools)}};
}

McpServerConfig server(std::string id, bool enabled = true) {
  McpServerConfig config;
  config.kind.variant = McpServerKind::Stdio{id, {}, std::nullopt};
  config.id = config.label = std::move(id);
  config.enabled = enabled;
  return config;
}

TEST(McpCatalogue, ReplacesAndRemovesAServerAsAWhole) {
  McpCatalogue catalogue;
  catalogue.replace_server_tools("a", {tool("search", "one"), tool("read"), tool("search", "two")});
  catalogue.replace_server_tools("b", {tool("search")});
  EXPECT_EQ(catalogue.count_catalogue_tools(), 3u);
  EXPECT_EQ(qualified(catalogue.list_catalogue_tools_of_server("a")),
            (std::vector<std::string>{"a::search", "a::read", "a::search"}));
  EXPECT_EQ(catalogue.get_catalogue_tool("a::search")->description, "two");
  EXPECT_FALSE(catalogue.get_catalogue_tool("search"));
  EXPECT_EQ(catalogue.find_catalogue_tools_by_name("search").size(), 2u);

  catalogue.replace_server_tools("a", {});
  EXPECT_TRUE(catalogue.list_catalogue_tools_of_server("a").empty());
  EXPECT_EQ(catalogue.count_catalogue_tools(), 1u);
  catalogue.remove_server_tools("b");
  catalogue.remove_server_tools("never");
  EXPECT_EQ(catalogue.count_catalogue_tools(), 0u);
}

TEST(McpServerRegistry, RegistrationStates) {
  auto catalogue = new_mcp_catalogue();
  auto registry = new_mcp_server_registry(catalogue);
  catalogue->replace_server_tools("off", {tool("stale")});

  auto ready = std::make_shared<ScriptedTransport>(listing({"q"}));
  auto broken = std::make_shared<ScriptedTransport>(fail(EngineError::io("listing failed")));
  auto disabled = std::make_shared<ScriptedTransport>(listing({"never"}));
  EXPECT_TRUE(registry->register_mcp_server(server("ok"), ready));
  auto failed = registry->register_mcp_server(server("bad"), broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(registry->register_mcp_server(server("off", false), disabled));

  EXPECT_EQ(registry->server("ok")->status, McpServerStatus::Ready);
  EXPECT_EQ(registry->server("bad")->status, McpServerStatus::Failed);
  EXPECT_EQ(registry->server("bad")->last_error, failed.error().display());
  EXPECT_EQ(registry->server("off")->status, McpServerStatus::Disabled);
  EXPECT_EQ(disabled->asked, 0);
  EXPECT_EQ(qualified(catalogue->list_catalogue_tools_of_server("ok")), (std::vector<std::string>{"ok::q"}));
  McpToolEntry listed = *catalogue->get_catalogue_tool("ok::q");
  EXPECT_EQ(listed.server, "ok");
  EXPECT_EQ(listed.description, "");
  EXPECT_TRUE(listed.input_schema.is_null());
  EXPECT_EQ(listed.risk, McpToolRisk::Read);
  EXPECT_FALSE(catalogue->get_catalogue_tool("off::stale"));
  EXPECT_EQ(registry->server_ids(), (std::vector<std::string>{"bad", "off", "ok"}));
}

TEST(McpServerRegistry, StartUpReportsEachServerThatFailsAndGoesOn) {
  auto registry = new_mcp_server_registry(new_mcp_catalogue());
  const std::vector<McpConfigEntry> entries = {{"first", McpStdioEntry{"f", {}}, McpConfigSource::User},
                                               {"second", McpUrlEntry{"https://s"}, McpConfigSource::Project}};
  {
    ScopedLogCapture logs;
    start_mcp_servers(entries, *registry);
    std::vector<std::string> messages;
    for (const auto& entry : logs.entries()) {
      EXPECT_EQ(entry.target, "corvane_engine::cli::mcp_host");
      messages.push_back(entry.message);
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("[mcp] server 'first' failed to start: ")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("[mcp] server 'second' failed to start: ")) << messages[1];
    EXPECT_NE(messages[0].find("spawn f: No such file or directory"), std::string::npos) << messages[0];
  }
  // With a transport, a server registers; a failed listing is reported and the next one runs.
  ScopedLogCapture logs;
  start_mcp_servers(entries, *registry, [](const McpServerConfig& config) -> Result<std::shared_ptr<McpTransport>> {
    if (config.id == "first") return std::make_shared<ScriptedTransport>(fail(EngineError::io("no tools")));
    return std::make_shared<ScriptedTransport>(listing({"t"}));
  });
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].message, "[mcp] server 'first' failed to start: " + EngineError::io("no tools").display());
  EXPECT_EQ(registry->server("second")->status, McpServerStatus::Ready);
}

TEST(McpPolicy, ReadFromTheEnvironment) {
  struct Case {
    std::optional<std::string> deny;
    std::optional<std::string> allow_write;
    std::vector<std::string> deny_list;
    bool write;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, false},
      {" a , ,b,a ", "1", {"a", "b", "a"}, true},
      {"", "true", {}, false},
      {"x", " 1", {"x"}, false},
      {"x", "01", {"x"}, false},
  };
  for (const auto& c : cases) {
    ScopedEnv deny("CORVANE_MCP_DENY", c.deny);
    ScopedEnv allow("CORVANE_MCP_AUTO_ALLOW", "read_only");
    ScopedEnv write("CORVANE_MCP_ALLOW_WRITE", c.allow_write);
    McpPolicy policy = load_mcp_policy_from_env();
    EXPECT_EQ(policy.deny, c.deny_list) << c.deny.value_or("(unset)");
    EXPECT_EQ(policy.auto_allow, (std::vector<std::string>{"read_only"}));
    EXPECT_EQ(policy.allow_write, c.write) << c.allow_write.value_or("(unset)");
    EXPECT_TRUE(policy.allow_read);
  }
}

TEST(McpInspector, FeedIsLossyAtItsCapacity) {
  auto inspector = new_mcp_inspector();
  auto receiver = inspector->subscribe();
  for (std::size_t at = 0; at < kMcpInspectorCapacity + 3; ++at) {
    McpCallRecord record;
    record.id = std::to_string(at);
    inspector->publish(record);
  }
  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->missed, 3u);
  EXPECT_EQ(first->value.id, "3");
}

}  // namespace
}  // namespace corvane::mcp
