// The end-to-end runs rest on the steered tiny model and the real daemon: the engine's daemon
// client, through `corvane daemon` started in its enclosure, gets llama.cpp's answers from the
// model placed at the built-in rows. Each road of "infer" (grammar, JSON flag, stream) is
// checked against the model's fixed answers, and the grammar case counts the generated tokens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/model_step/action_grammar.h"
#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "llm/cancel_signal.h"
#include "daemon/daemon_client.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_engine.h"
#include "support/build_paths.h"
#include "support/builtin_model_store.h"
#include "daemon/launcher.h"
#include "support/serve_run.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

std::vector<threads::ChatMessage> say_hello() {
  threads::ChatMessage message;
  message.role = "user";
  message.content = "Say hello";
  return {message};
}

// Members are built in the order they are declared: the folder first, then the variables that
// point into it, and the constructor body installs the model last, with the settings already in
// place. Create this before the engine or the daemon handle, so that they start under these
// settings and are destroyed before the folder goes. A failed install is only recorded, because an
// ASSERT macro cannot return from a constructor.
struct SteeredModel {
  TempDir dir;
  ScopedEnv models{"CORVANE_MODELS_DIR", (dir.path() / "models").string()};
  ScopedEnv grammar{"CORVANE_GRAMMAR", "1"};
  ScopedEnv threads{"CORVANE_THREADS", "1"};
  SteeredModel() { EXPECT_TRUE(install_builtin_models(steered_gguf())); }
};

TEST(ServeE2eSteeredModel, WritesTheFinalActionInThirtyThreeTokensUnderTheAgentGrammar) {
  SteeredModel model;
  llm::llama::LlamaEngine engine(4096);
  const std::string grammar(agent::model_step::AGENT_ACTION_GRAMMAR);
  // The token count below holds for one exact grammar text, so an edit to the grammar stops the
  // test here instead of showing up as a puzzling count.
  ASSERT_EQ(grammar.size(), 1224u);
  auto messages = say_hello();
  auto stream = llm::llama::start_llama_generation(engine, "chat", messages, std::string("Answer with one action."),
                                                   llm::CancelSignal(), grammar);
  ASSERT_TRUE(stream) << stream.error().message();
  std::string text;
  std::size_t pieces = 0;
  // Three layers are opened here: an empty receive ends the loop, an item that holds an error
  // fails the test, and an item without text is passed over so that it cannot raise the count.
  while (auto item = stream->recv()) {
    ASSERT_TRUE(*item) << (*item).error().message();
    if ((*item)->message && !(*item)->message->content.empty()) {
      text += (*item)->message->content;
      ++pieces;
    }
  }
  EXPECT_EQ(text, kSteeredAction);
  EXPECT_EQ(pieces, 33u) << "one piece per generated token";
}

TEST(ServeE2eSteeredModel, TheDaemonAnswersEachRoadThroughLlamaCpp) {
  // A machine that cannot run the enclosure turns the test red; it does not skip it.
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  SteeredModel model;
  TempDir runtime;
  ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", runtime.path().string());
  ScopedEnv linger("CORVANE_DAEMON_LINGER", "2");
  daemon::DaemonHandleOptions options;
  options.endpoint_hosts = std::vector<std::string>{};
  const daemon::DaemonLaunch launch{.executable = corvane_binary()};
  // The callback owns a copy of the launch settings, so the handle can call it without depending
  // on this scope.
  options.start_daemon = [launch](const std::filesystem::path& socket, std::stop_token stop) {
    return daemon::start_runtime_daemon(socket, stop, launch);
  };
  auto handle = std::make_shared<daemon::DaemonHandle>(options);
  daemon::DaemonClient client(handle);
  auto messages = say_hello();

  struct Case {
    const char* road;
    std::function<Result<std::string>()> call;
    // An empty text marks the case that must fail, with the unknown model's name in its error.
    std::string expected;
  };
  // The calls capture the client and the messages by reference and run only in the loop below. The
  // failing case stands last, so the extra request after the loop directly follows an error.
  const Case cases[] = {
      {"grammar: complete_json",
       [&] {
         return client.complete_json("chat", messages, std::nullopt,
                                     std::string(agent::model_step::AGENT_ACTION_GRAMMAR), {});
       },
       kSteeredAction},
      {"the JSON flag: complete in JSON mode",
       [&] { return client.complete("chat", messages, std::nullopt, true, {}); }, R"({"":""})"},
      {"no grammar: the stream", [&] { return client.complete("chat", messages, std::nullopt, false, {}); },
       kSteeredSentence},
      {"an unknown model: the client's error",
       [&] { return client.complete("no-such-model", messages, std::nullopt, false, {}); }, ""},
  };
  for (const auto& c : cases) {
    auto reply = c.call();
    if (c.expected.empty()) {
      ASSERT_FALSE(reply) << c.road;
      EXPECT_NE(reply.error().message().find("no-such-model"), std::string::npos) << reply.error().message();
    } else {
      ASSERT_TRUE(reply) << c.road << ": " << reply.error().message();
      EXPECT_EQ(*reply, c.expected) << c.road;
    }
  }
  // An error answer ended only its own exchange: the daemon still answers.
  EXPECT_EQ(client.complete("chat", messages, std::nullopt, false, {}).value(), kSteeredSentence);
}

}  // namespace
}  // namespace corvane::testing
