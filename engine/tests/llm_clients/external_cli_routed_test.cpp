// An external agent command line from the local model catalogue, bound to a role, answering a
// routed model call: directly through the fake CLI, and through the daemon runner (a fake
// "shell" tool running /bin/sh) when one is installed.

#include <gtest/gtest.h>

#include "llm/external_cli/external_cli_command.h"
#include "model/catalog/model_catalog.h"
#include "routing/routing_client.h"
#include "routing/role_bindings.h"
#include "support/fake_agent_cli.h"
#include "support/scripted_model_client.h"

namespace corvane::routing {
namespace {

TEST(ExternalCliRoute, ARoleBoundToACatalogueCommandAnswersThroughIt) {
  testing::FakeAgentCli fake("codex");
  fake.set_reply(1, "direct answer\n");
  fake.set_reply(2, "daemon answer\n", "noise on stderr\n");
  // The entry names the fake as its command and adds --quiet, which is why that argument ends the
  // recorded list below.
  const model::CatalogEntry entry{"cli-1", "Agent CLI", {model::Provider::ExternalCli{fake.path().string(), {"--quiet"}}},
                                  fake.path().string(), "", std::nullopt, 0, "2026-01-01T00:00:00+00:00", ""};
  ASSERT_TRUE(model::save_model_catalog(model::Catalog{{entry}}));
  SegmentConfig bindings = load_segment_config();
  // The role points at the entry by id and name. Catalogue and bindings are both saved before the
  // client is made, because the client is handed neither and can only find the command through
  // what is stored.
  set_role_binding(bindings, RoleSlot::Reviewer, model::ModelRef{model::ModelRef::Catalog{entry.id, entry.name}});
  ASSERT_TRUE(save_segment_config(bindings));

  RoutingClient gateway = new_routing_client(std::make_shared<testing::ScriptedModelClient>("embedded", false));
  threads::ChatMessage message;
  message.role = "user";
  message.content = "review this";
  const std::vector<threads::ChatMessage> messages{message};

  auto direct = gateway.complete("reviewer", messages, std::nullopt, false, {});
  ASSERT_TRUE(direct.has_value()) << direct.error().display();
  EXPECT_EQ(*direct, "direct answer");
  // The role's name does not show in the arguments; the tool gets the message and the closing cue.
  EXPECT_EQ(fake.call(1).argv, (std::vector<std::string>{"-p", "User: review this\n\nAssistant:", "--quiet"}));

  testing::FakeShellTool shell;
  auto previous = llm::external_cli::install_cli_daemon_runner(
      [&](const std::filesystem::path& cwd, std::string_view tool, const json::Value& args, std::stop_token) {
        return shell.run(cwd, std::string(tool), args.at("cmd").get<std::string>());
      });
  auto through_daemon = gateway.complete("reviewer", messages, std::nullopt, false, {});
  // The former runner goes back before the assertions: a failed ASSERT leaves the test at once,
  // and the runner installed above refers to the local shell.
  llm::external_cli::install_cli_daemon_runner(previous ? *previous : llm::external_cli::CliDaemonRunner());
  ASSERT_TRUE(through_daemon.has_value()) << through_daemon.error().display();
  EXPECT_EQ(*through_daemon, "daemon answer");
  EXPECT_EQ(shell.commands.size(), 1u);
  // The same arguments as in the direct run show that quoting the line and letting a shell split
  // it again changed nothing.
  EXPECT_EQ(fake.call(2).argv, fake.call(1).argv);
}

}  // namespace
}  // namespace corvane::routing
