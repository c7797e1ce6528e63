// The operation-mode classifier: the conversation it renders, the replies it reads, and its two
// paths, through a fake daemon and through a scripted client when the classifier's model file
// is in a temporary model store.

#include "flow/mode_classify.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "llm/json_grammar.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"
#include "support/fake_model_daemon.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::flow {
namespace {

// Sets the role and the text only; other fields keep their defaults.
threads::ChatMessage message(std::string role, std::string content) {
  threads::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(ClassifierConstants, PromptAndModel) {
  // The length together with both ends catches most edits to the prompt without repeating it here.
  // A deliberate change has to update this number.
  EXPECT_EQ(kClassifierSystemPrompt.size(), 952u);
  EXPECT_TRUE(kClassifierSystemPrompt.starts_with("You are an operation-mode classifier for an AI agent."));
  EXPECT_TRUE(kClassifierSystemPrompt.ends_with(R"({"mode":"chat|coding|goal|image|video|audio|research"} and nothing else.)"));
  const model::BuiltinRoleModel& spec = classifier_model_spec();
  EXPECT_EQ(spec.role, "classify");
  EXPECT_EQ(spec.file, "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf");
  EXPECT_EQ(spec.size_label, "0.5B");
  EXPECT_TRUE(spec.repo.ends_with("/Qwen2.5-0.5B-Instruct-GGUF"));
}

TEST(TrimAndTruncate, CountsCharactersNotBytes) {
  EXPECT_EQ(trim_and_truncate("  abc  ", 3), "abc");
  // The text is trimmed before it is counted: " abcd " has four characters left, so three are
  // kept. The ellipsis comes on top of the limit.
  EXPECT_EQ(trim_and_truncate(" abcd ", 3), "abc…");
  // Each é takes two bytes in UTF-8, so a cut by bytes would keep one letter here instead of two.
  EXPECT_EQ(trim_and_truncate("ééé", 2), "éé…");
  EXPECT_EQ(trim_and_truncate("", 0), "");
}

TEST(RenderModeConversation, KeepsTheLastSixMessagesAndCutsLongTexts) {
  std::vector<threads::ChatMessage> history;
  // Even numbers are the user's messages and odd ones the assistant's.
  for (int i = 0; i < 10; ++i) history.push_back(message(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  // The last six messages, m4 to m9, are chosen first and the tool message is dropped from them
  // afterwards. Five lines remain, and m3 is not brought in to fill the gap.
  history[7].role = "tool";
  EXPECT_EQ(render_mode_conversation(history, " now "),
            "user: m4\nassistant: m5\nuser: m6\nuser: m8\nassistant: m9\nuser (latest): now");

  // System messages are left out as well, so only the request is rendered.
  const std::vector<threads::ChatMessage> system_only = {message("system", "s1"), message("system", "s2")};
  EXPECT_EQ(render_mode_conversation(system_only, "go"), "user (latest): go");

  // An earlier message is cut at 300 characters and the latest request at 1200, each followed by
  // an ellipsis.
  const std::string long_request(1500, 'r');
  const std::vector<threads::ChatMessage> long_history = {message("user", std::string(400, 'h'))};
  EXPECT_EQ(render_mode_conversation(long_history, long_request),
            "user: " + std::string(300, 'h') + "…\nuser (latest): " + std::string(1200, 'r') + "…");
}

TEST(ParseModeReply, ReadsJsonThenWords) {
  // Letter case and surrounding blanks do not matter. In plain text the position of a word does
  // not decide: "chat or image?" gives image although chat comes first. A reply that names no mode
  // gives nullopt, not a default.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"({"mode":"Coding"})", "coding"},
      {R"(  {"mode":"investigate"}  )", "chat"},
      {R"({"mode":"planning goal"})", "goal"},  // not a mode name: the words decide
      {"Mode: VIDEO.", "video"},
      {"chat or image?", "image"},
      {"I am not sure", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reply, mode] : cases) EXPECT_EQ(parse_mode_reply(reply), mode) << reply;
}

// A classifier with its own runtime directory (for the fake daemon) and model store.
struct ClassifierTest : ::testing::Test {
  testing::TempDir runtime;
  testing::TempDir models;
  // Declared after the directory whose path it takes, and destroyed before it, so the variable
  // never points at a removed directory.
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models.path().string()};
  // Built before a test starts its fake daemon, so the handle has to connect when it is asked and
  // not when it is made.
  std::shared_ptr<daemon::DaemonHandle> handle =
      std::make_shared<daemon::DaemonHandle>(daemon::DaemonHandleOptions{runtime.path()});
  testing::ScriptedModelClient client;
  std::vector<threads::ChatMessage> history = {message("user", "earlier"), message("assistant", "sure")};

  // Only the file's presence at the expected place matters: the scripted client answers, and no
  // model is loaded from these bytes.
  void install_classifier_file() { testing::write_text(model::local_model_file_path(classifier_model_spec()), "GGUF dummy"); }
  std::optional<std::string_view> classify(std::string_view request) {
    return classify_turn_mode(handle, client, "classify", history, request);
  }
};

TEST_F(ClassifierTest, TheDaemonsAnswerComesFirst) {
  testing::FakeModelDaemon fake(runtime.path());
  fake.on("classify", [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
    replies.send(testing::FakeModelDaemon::classified("Coding", 0.9));
  });
  // No classifier file is installed and the client has no script, so this answer can only be the
  // daemon's. Its "Coding" comes back in lowercase.
  EXPECT_EQ(classify("fix the login"), "coding");
  auto requests = fake.requests("classify");
  ASSERT_EQ(requests.size(), 1u);
  // The daemon gets the rendered conversation as one digest string. Comparing the dumps also fixes
  // the order of the keys.
  EXPECT_EQ(requests[0].body.dump(),
            nlohmann::ordered_json({{"method", "classify"},
                                    {"digest", "user: earlier\nassistant: sure\nuser (latest): fix the login"}})
                .dump());
  EXPECT_TRUE(client.calls().empty());
}

TEST_F(ClassifierTest, ADaemonErrorKeepsTheConnectionAndTheDirectPathRuns) {
  testing::FakeModelDaemon fake(runtime.path());
  fake.on("classify", [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
    replies.send(testing::FakeModelDaemon::error("classifier not loaded"));
  });
  // Opens the direct path; without this file the daemon's error would leave no answer at all.
  install_classifier_file();
  client.on_complete_json = [](const testing::ScriptedCall&) { return Result<std::string>(R"({"mode":"coding"})"); };
  EXPECT_EQ(classify("fix the login"), "coding");
  auto calls = client.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "complete_json");
  EXPECT_EQ(calls[0].model, "classify");
  EXPECT_EQ(calls[0].system, std::string(kClassifierSystemPrompt));
  // The direct path holds the model to JSON through the grammar, and sends the conversation as a
  // single message.
  EXPECT_EQ(calls[0].grammar, std::string(llm::kJsonValueGrammar));
  EXPECT_EQ(calls[0].messages, 1u);

  // The error ended only its exchange: the next daemon user asks on the same connection.
  EXPECT_EQ(classify("fix the login"), "coding");
  EXPECT_EQ(fake.requests("classify").size(), 2u);
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(ClassifierTest, ADaemonAnswerThatIsNoModeFallsThrough) {
  testing::FakeModelDaemon fake(runtime.path());
  fake.on("classify", [](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
    // Well formed, but not a mode name. It counts as no answer and is not turned into chat.
    replies.send(testing::FakeModelDaemon::classified("smalltalk", 0.4));
  });
  EXPECT_EQ(classify("fix the login"), std::nullopt) << "no classifier file: no direct path";
  EXPECT_EQ(fake.connections(), 1) << "a well-formed answer keeps the connection";
}

TEST_F(ClassifierTest, OnlyTheStoreFileWithoutADaemon) {
  // The client is ready to answer from the start, so the empty call list below shows that the
  // missing file alone keeps it from being asked.
  client.on_complete_json = [](const testing::ScriptedCall&) { return Result<std::string>("Mode: coding"); };
  EXPECT_EQ(classify("fix the login"), std::nullopt) << "no daemon and no classifier file";
  EXPECT_TRUE(client.calls().empty());

  install_classifier_file();
  EXPECT_EQ(classify("fix the login"), "coding");
  // A client error reaches the caller as "no mode", not as an error.
  client.on_complete_json = [](const testing::ScriptedCall&) { return Result<std::string>(fail(EngineError::ai("down"))); };
  EXPECT_EQ(classify("fix the login"), std::nullopt);
  EXPECT_EQ(classify("   "), std::nullopt);
  // The two calls are the one that succeeded and the one that failed; the request made before the
  // file was there adds none.
  EXPECT_EQ(client.calls().size(), 2u) << "a blank request asks nobody";
}

TEST_F(ClassifierTest, AClassifierFileAtTheLegacyFlatPlaceIsMovedAndUsed) {
  // Directly in the root of the model store, not at the path local_model_file_path gives.
  testing::write_text(models / std::string(classifier_model_spec().file), "GGUF legacy");
  client.on_complete_json = [](const testing::ScriptedCall&) { return Result<std::string>(R"({"mode":"research"})"); };
  EXPECT_EQ(classify("look up the news"), "research");
  // The same bytes at the current place show that the old file itself was taken over, not replaced
  // by another.
  EXPECT_EQ(testing::read_text(model::local_model_file_path(classifier_model_spec())), "GGUF legacy");
}

}  // namespace
}  // namespace corvane::flow
