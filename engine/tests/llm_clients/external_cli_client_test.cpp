#include "llm/external_cli/external_cli_client.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/fake_agent_cli.h"

namespace corvane::llm::external_cli {
namespace {

using testing::FakeAgentCli;
using threads::ChatMessage;
using Argv = std::vector<std::string>;

ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// The prompt argument of a recorded call: the one after "-p".
std::string prompt_of(const testing::FakeAgentCall& call) {
  auto it = std::find(call.argv.begin(), call.argv.end(), "-p");
  return it != call.argv.end() && it + 1 != call.argv.end() ? *(it + 1) : std::string();
}

bool has(const testing::FakeAgentCall& call, std::string_view arg) {
  return std::find(call.argv.begin(), call.argv.end(), arg) != call.argv.end();
}

TEST(ExternalCliClient, SettingsAndCapabilities) {
  const ExternalCliClient client("/opt/bin/claude", {"--verbose"}, " ", 32768);
  EXPECT_EQ(client.name(), "external-cli:/opt/bin/claude");
  EXPECT_EQ(client.settings().prompt_flag, "-p");
  EXPECT_EQ(client.settings().model, std::nullopt);
  EXPECT_EQ(client.capabilities("anything"),
            (ModelCaps{.context_tokens = 200000, .flag_1 = true, .flag_2 = false, .flag_3 = false, .flag_4 = true}));
  EXPECT_EQ(llm::external_cli::ExternalCliClient("c", {}, std::nullopt, 0).context_tokens(), 200000u);
  EXPECT_EQ(llm::external_cli::ExternalCliClient("c", {}, "m", 8192).context_tokens(), 8192u);
  EXPECT_TRUE(client.list_models({})->empty());
  EXPECT_TRUE(client.is_remote("x"));
  EXPECT_FALSE(client.routes_to_external_cli("x"));
}

TEST(ExternalCliClient, ResumesTheSessionOfAContinuedConversation) {
  FakeAgentCli fake("Claude");  // capitals in the file name still mean claude
  fake.set_reply(1, "[STARTUP] warming up\nFirst answer\n");
  const ExternalCliClient client(fake.path().string(), {}, "opus", 0);
  std::vector<ChatMessage> messages{msg("user", "one")};
  auto first = client.complete("ignored", messages, "Be brief.", false, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, "First answer");
  const auto call1 = fake.call(1);
  ASSERT_GE(call1.argv.size(), 4u);
  EXPECT_EQ((Argv{call1.argv[0], call1.argv[1], call1.argv[2]}), (Argv{"--model", "opus", "--session-id"}));
  const std::string session = call1.argv[3];
  EXPECT_EQ(prompt_of(call1), "System: Be brief.\n\nUser: one\n\nAssistant:");

  messages.push_back(msg("assistant", "First answer"));
  messages.push_back(msg("user", "two"));
  ASSERT_TRUE(client.complete("ignored", messages, "Be brief.", true, {}).has_value());
  const auto call2 = fake.call(2);
  EXPECT_EQ((Argv{call2.argv[2], call2.argv[3]}), (Argv{"--resume", session}));
  EXPECT_EQ(prompt_of(call2), "User: two\n\nAssistant:");  // only the new message, no system text

  // An edited history starts a new session.
  messages[0].content = "one, edited";
  messages.push_back(msg("assistant", "reply 2"));
  messages.push_back(msg("user", "three"));
  ASSERT_TRUE(client.complete("ignored", messages, std::nullopt, false, {}).has_value());
  const auto call3 = fake.call(3);
  EXPECT_TRUE(has(call3, "--session-id"));
  EXPECT_FALSE(has(call3, session));
  EXPECT_EQ(prompt_of(call3).substr(0, 17), "User: one, edited");
}

TEST(ExternalCliClient, CommandsWithOtherNamesKeepNoSessions) {
  FakeAgentCli fake("claude-code");
  ScopedEnv path("PATH", fake.dir().string() + ":" + env_get("PATH").value_or("/usr/bin:/bin"));
  const ExternalCliClient client("claude-code", {}, std::nullopt, 0);  // found on the PATH
  std::vector<ChatMessage> messages{msg("user", "one")};
  ASSERT_EQ(client.complete("m", messages, std::nullopt, false, {}).value_or(""), "reply 1");
  messages.push_back(msg("assistant", "reply 1"));
  messages.push_back(msg("user", "two"));
  ASSERT_TRUE(client.complete("m", messages, std::nullopt, false, {}).has_value());
  EXPECT_EQ(fake.call(2).argv, (Argv{"-p", "User: one\n\nAssistant: reply 1\n\nUser: two\n\nAssistant:"}));
}

TEST(ExternalCliClient, ALostSessionMeansOneFullRerunAndNoResumeAfter) {
  FakeAgentCli fake("gemini");
  const ExternalCliClient client(fake.path().string(), {}, std::nullopt, 0);
  std::vector<ChatMessage> messages{msg("user", "one")};
  ASSERT_TRUE(client.complete("m", messages, std::nullopt, false, {}).has_value());
  messages.push_back(msg("assistant", "reply 1"));
  messages.push_back(msg("user", "two"));
  fake.set_reply(2, "No previous sessions found for this project.\n");
  fake.set_reply(3, "full answer\n");
  auto reply = client.complete("m", messages, "sys", false, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(*reply, "full answer");
  ASSERT_EQ(fake.call_count(), 3);
  EXPECT_TRUE(has(fake.call(2), "--resume"));
  const auto rerun = fake.call(3);
  EXPECT_FALSE(has(rerun, "--resume"));
  EXPECT_FALSE(has(rerun, "--session-id"));
  EXPECT_EQ(prompt_of(rerun), "System: sys\n\nUser: one\n\nAssistant: reply 1\n\nUser: two\n\nAssistant:");

  messages.push_back(msg("assistant", "full answer"));
  messages.push_back(msg("user", "three"));
  ASSERT_TRUE(client.complete("m", messages, std::nullopt, false, {}).has_value());
  EXPECT_EQ(fake.call_count(), 4);
  EXPECT_FALSE(has(fake.call(4), "--resume"));
  EXPECT_FALSE(has(fake.call(4), "--session-id"));
}

TEST(ExternalCliClient, AResumeThatFailsWithAStatusIsRetriedOnceInFull) {
  FakeAgentCli fake("claude");
  const ExternalCliClient client(fake.path().string(), {}, std::nullopt, 0);
  std::vector<ChatMessage> messages{msg("user", "one")};
  ASSERT_TRUE(client.complete("m", messages, std::nullopt, false, {}).has_value());
  messages.push_back(msg("assistant", "reply 1"));
  messages.push_back(msg("user", "two"));
  fake.set_reply(2, "", "Error resuming session abc: not found\n");
  fake.set_status(2, 1);
  fake.set_reply(3, "full answer\n");
  auto reply = client.complete("m", messages, std::nullopt, false, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(*reply, "full answer");
  ASSERT_EQ(fake.call_count(), 3);
  EXPECT_TRUE(has(fake.call(2), "--resume"));
  EXPECT_EQ(prompt_of(fake.call(3)), "User: one\n\nAssistant: reply 1\n\nUser: two\n\nAssistant:");

  // Any other failure without output is the call's error, not a reply.
  FakeAgentCli other("gemini");
  other.set_reply(1, "", "quota exceeded\n");
  other.set_status(1, 3);
  const ExternalCliClient failing(other.path().string(), {}, std::nullopt, 0);
  auto failed = failing.complete("m", std::vector<ChatMessage>{msg("user", "x")}, std::nullopt, false, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "external-cli exited with status 3: quota exceeded");
  EXPECT_EQ(other.call_count(), 1);
}

TEST(ExternalCliClient, StreamsTheReplyAsTwoChunks) {
  FakeAgentCli fake("codex");
  fake.set_reply(1, "streamed\n");
  const ExternalCliClient client(fake.path().string(), {}, std::nullopt, 0);
  CancelSource cancel;
  auto stream = client.stream("model-a", std::vector<ChatMessage>{msg("user", "x")}, std::nullopt, cancel.signal());
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  EXPECT_EQ(cancel.signal_holders(), 0);  // let go at once
  EXPECT_EQ(stream->capacity(), 4u);
  std::vector<StreamItem> items;
  while (auto item = stream->recv_for(std::chrono::seconds(10))) items.push_back(std::move(*item));
  const std::vector<StreamItem> expected = {assistant_chunk("model-a", "streamed"), final_chunk("model-a", "stop")};
  EXPECT_EQ(items, expected);

  const ExternalCliClient missing((fake.dir() / "absent").string(), {}, std::nullopt, 0);
  auto failing = missing.stream("model-a", std::vector<ChatMessage>{msg("user", "x")}, std::nullopt, {});
  ASSERT_TRUE(failing.has_value());
  auto item = failing->recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(item.has_value());
  ASSERT_FALSE(item->has_value());
  EXPECT_TRUE(item->error().message().starts_with("external-cli spawn failed: "));
  EXPECT_FALSE(failing->recv_for(std::chrono::seconds(10)).has_value());
}

}  // namespace
}  // namespace corvane::llm::external_cli
