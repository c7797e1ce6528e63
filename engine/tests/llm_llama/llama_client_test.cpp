#include "llm/llama/llama_cpp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "llama_test_models.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_prompt.h"
#include "llm/request_reply.h"
#include "llm/stream_collect.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"

namespace corvane::llm::llama {
namespace {

using testing::conversation;
using testing::drain;
using testing::fixture;
using testing::ModelStore;
using testing::tiny_model;

// A stream fed by the test itself.
ModelStream scripted_stream(std::vector<StreamItem> items, bool close) {
  auto channel = std::make_shared<ReplyChannel>(kModelStreamCapacity);
  for (auto& item : items) EXPECT_TRUE(channel->send(std::move(item)));
  if (close) channel->close();
  return ModelStream(channel, runtime::Task{});
}

TEST(CollectModelStream, ConcatenatesUpToTheDoneChunk) {
  auto chunk = [](std::string text) { return StreamItem(reply_content_chunk("m", std::move(text))); };
  auto done = [](std::string text) {
    OllamaChatChunk last = reply_content_chunk("m", std::move(text));
    last.done = true;
    return StreamItem(last);
  };
  struct Case {
    const char* what;
    std::vector<StreamItem> items;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"a, b, done(c)", {chunk("a"), chunk("b"), done("c"), chunk("after")}, std::string("abc")},
      {"chunks without a message", {chunk("a"), StreamItem(OllamaChatChunk{"m"}), StreamItem(reply_done_chunk("m"))},
       std::string("a")},
      {"an error after chunks", {chunk("a"), chunk("b"), StreamItem(tl::unexpect, EngineError::ai("decode: x"))},
       fail(EngineError::ai("decode: x"))},
      {"closed without a done chunk", {chunk(" a"), chunk("b ")}, std::string(" ab ")},
      {"nothing", {}, std::string()},
  };
  for (const auto& c : cases) {
    auto stream = scripted_stream(c.items, true);
    EXPECT_EQ(collect_model_stream(stream, "llama"), c.expected) << c.what;
  }
  std::stop_source stop;
  stop.request_stop();
  auto open = scripted_stream({chunk("a")}, false);
  EXPECT_EQ(collect_model_stream(open, "llama", stop.get_token()),
            fail(EngineError::ai("llama: the completion was cancelled")));
}

TEST(LlamaCppClient, ImmediateAnswersDoNotDependOnTheName) {
  auto client = testing::make_client(2048);
  EXPECT_EQ(client->name(), "llama");
  for (const char* name : {"chat", "not-built-in", ""}) {
    EXPECT_EQ(client->capabilities(name), (ModelCaps{2048, true, false, false, true})) << name;
    EXPECT_FALSE(client->is_remote(name)) << name;
    EXPECT_FALSE(client->routes_to_external_cli(name)) << name;
  }
  ScopedEnv context("CORVANE_CONTEXT", "+9000");
  EXPECT_EQ(new_local_engine()->context_size(), 9000u);
}

TEST(LlamaCppClient, ListsTheEightBuiltInRows) {
  ScopedEnv models("CORVANE_MODELS_DIR", "/nonexistent/corvane-models");
  auto listed = testing::make_client()->list_models({});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 8u);
  EXPECT_EQ((*listed)[0], (ModelListing{"chat", std::nullopt, std::nullopt, "ggml-org/gemma-3-4b-it-GGUF", "4B"}));
  EXPECT_EQ((*listed)[7].name, "reviewer");
  for (const auto& entry : *listed) EXPECT_FALSE(entry.size) << entry.name;

  ModelStore store;
  store.install_builtin("classify", tiny_model());
  listed = testing::make_client()->list_models({});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[4].size, std::filesystem::file_size(tiny_model()));
  EXPECT_EQ((*listed)[6].size, std::filesystem::file_size(tiny_model()));  // guardrail shares the file
  EXPECT_FALSE((*listed)[0].size);
}

TEST(LlamaCppClient, NamesThatAreNotDownloaded) {
  ModelStore store;
  auto client = testing::make_client();
  auto messages = conversation({{"user", "hi"}});
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"gemma-3-4b-it-Q4_K_M.gguf", "model 'chat' isn't downloaded yet — run `corvane pull <role>`"},
      {"reviewer", "model 'reviewer' isn't downloaded yet — run `corvane pull <role>`"},
      {"my-model", "model 'my-model' isn't downloaded yet — it downloads on next start, or run `corvane pull <role>`"},
  };
  for (const auto& c : cases) {
    auto stream = client->stream(c.name, messages, std::nullopt, CancelSignal());
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error(), EngineError::ai(c.message));
    EXPECT_EQ(client->complete(c.name, messages, std::nullopt, false, {}), fail(EngineError::ai(c.message)));
  }
}

TEST(LlamaCppClient, CompletionsPassTheirGrammar) {
  ScopedEnv on("CORVANE_GRAMMAR", "1");
  ModelStore store;
  store.install_indexed("tiny", tiny_model(), "tiny/tiny.gguf");
  auto client = testing::make_client();
  auto messages = conversation({{"user", "hi"}});
  const std::string grammar = R"(root ::= "{\"ok\": true}")";
  EXPECT_EQ(client->complete_json("tiny", messages, "sys", grammar, {}), std::string(R"({"ok": true})"));
  // Without a grammar, JSON completion is unconstrained: the reply runs on past any brace.
  auto free = client->complete_json("tiny", messages, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(free);
  EXPECT_NE(*free, R"({"ok": true})");
  auto json = client->complete("tiny", messages, std::nullopt, true, {});
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->find_first_not_of(" \t\n\r") == std::string::npos || (*json)[json->find_first_not_of(" \t\n\r")] == '{')
      << *json;
}

TEST(LlamaCppClient, AStreamCanBeStoppedAndDroppedEarly) {
  ModelStore store;
  store.install_builtin("chat", fixture("tiny-chatml.gguf"));
  auto client = testing::make_client();
  CancelSource cancel;
  auto stream = client->stream("chat", conversation({{"user", "hello"}}), "be brief", cancel.signal());
  ASSERT_TRUE(stream);
  auto first = stream->recv();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->model, "chat");
  cancel.cancel();
  auto rest = drain(*stream);
  EXPECT_EQ(rest.errors, 0u);
  EXPECT_EQ(rest.done_chunks, 1u);
  // Dropping a receiver that nobody reads stops and joins its generation.
  auto dropped = client->stream("chat", conversation({{"user", "hello"}}), std::nullopt, CancelSignal());
  ASSERT_TRUE(dropped);
  dropped->close();
  EXPECT_TRUE(dropped->is_finished());
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// Each thread that decodes gets a team of compute threads; kept by every thread that ever
// decoded, the teams outnumber the processors and every decode then sleeps at its barriers.
TEST(LlamaCppClient, AReplyLetsGoOfItsComputeThreadsWhenItEnds) {
  ScopedEnv threads("CORVANE_THREADS", "4");
  ModelStore store;
  store.install_builtin("chat", fixture("tiny-chatml.gguf"));
  auto client = testing::make_client();
  ASSERT_TRUE(client->complete("chat", conversation({{"user", "warm up"}}), std::nullopt, false, {}));
  const std::size_t before = threads_of_this_process();
  // Replies made side by side decode on threads of their own; each is cut short after its first
  // chunk, once its prompt has been decoded.
  std::vector<CancelSource> cancels(2);
  std::vector<ModelStream> streams;
  for (auto& cancel : cancels) {
    auto stream = client->stream("chat", conversation({{"user", "hello"}}), std::nullopt, cancel.signal());
    ASSERT_TRUE(stream);
    streams.push_back(std::move(*stream));
  }
  for (std::size_t reply = 0; reply < streams.size(); ++reply) {
    ASSERT_TRUE(streams[reply].recv());
    cancels[reply].cancel();
    EXPECT_EQ(drain(streams[reply]).done_chunks, 1u);
  }
  // The teams' threads leave on their own once let go; the threads that decoded are kept.
  const std::size_t allowed = before + streams.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads_of_this_process() > allowed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(threads_of_this_process(), allowed);
}

class KvReuse : public ::testing::Test {
 protected:
  KvReuse() : kv_("CORVANE_KV_REUSE", "1") { store_.install_builtin("chat", fixture("tiny-chatml.gguf")); }

  std::uint64_t decoded() const { return client_->engine().counters->prompt_tokens_decoded.load(); }

  // A request stopped before its first token is decoded, so the session caches its prompt alone.
  testing::Drained stopped_request(const char* model, const std::vector<std::pair<std::string, std::string>>& turns) {
    CancelSource cancel;
    cancel.cancel();
    auto stream = client_->stream(model, conversation(turns), std::nullopt, cancel.signal());
    if (!stream) {
      ADD_FAILURE() << stream.error().display();
      return {};
    }
    return drain(*stream);
  }

  std::size_t prompt_tokens(const std::vector<std::pair<std::string, std::string>>& turns) {
    auto model = client_->engine().models.load_llama_model(
        model::local_model_file_path(*model::default_local_model("chat")), 512);
    auto prompt = render_llama_prompt(**model, std::nullopt, conversation(turns));
    auto tokens = tokenize_prompt(**model, *prompt);
    return tokens->size();
  }

  ScopedEnv kv_;
  ModelStore store_;
  std::shared_ptr<LlamaCppClient> client_ = testing::make_client();
};

TEST_F(KvReuse, AFollowUpDecodesOnlyItsSuffixAndRolesShareOneSession) {
  const std::vector<std::pair<std::string, std::string>> first = {{"user", "hello there"}};
  const std::vector<std::pair<std::string, std::string>> follow_up = {
      {"user", "hello there"}, {"assistant", "hi"}, {"user", "how are you"}};
  ASSERT_EQ(stopped_request("chat", first).done_chunks, 1u);
  EXPECT_EQ(decoded(), prompt_tokens(first));
  // "reviewer" is the same file, hence the same model and the same session.
  ASSERT_EQ(stopped_request("reviewer", follow_up).done_chunks, 1u);
  EXPECT_EQ(decoded(), prompt_tokens(follow_up));
  EXPECT_EQ(client_->engine().models.size(), 1u);
  EXPECT_EQ(client_->engine().sessions.size(), 1u);
}

TEST_F(KvReuse, IdenticalPromptsDecodeAgain) {
  const std::vector<std::pair<std::string, std::string>> turns = {{"user", "same"}};
  stopped_request("chat", turns);
  stopped_request("chat", turns);
  EXPECT_EQ(decoded(), 2 * prompt_tokens(turns));
}

TEST_F(KvReuse, ConcurrentJobsRunInTurn) {
  auto first = client_->stream("chat", conversation({{"user", "one"}}), std::nullopt, CancelSignal());
  auto second = client_->stream("chat", conversation({{"user", "two"}}), std::nullopt, CancelSignal());
  ASSERT_TRUE(first && second);
  // The reader lags behind the worker, so the second job may well produce while the first
  // one's chunks still wait to be read. What must hold: once the second job has produced
  // anything, the first one has finished, so the rest of it is already there to be read.
  bool first_done = false;
  std::size_t second_early_done = 0;
  while (!first_done) {
    auto item = first->recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(item && *item);
    first_done = (*item)->done;
    if (first_done) break;
    auto early = second->recv_for(std::chrono::milliseconds(0));
    if (!early) continue;
    ASSERT_TRUE(*early);
    second_early_done += (*early)->done ? 1 : 0;
    while (!first_done) {
      auto rest = first->recv_for(std::chrono::milliseconds(0));
      ASSERT_TRUE(rest) << "the second job produced while the first one still ran";
      ASSERT_TRUE(*rest);
      first_done = (*rest)->done;
    }
  }
  auto rest = drain(*second);
  EXPECT_EQ(rest.errors, 0u);
  EXPECT_EQ(rest.done_chunks + second_early_done, 1u);
}

TEST_F(KvReuse, AStoppedJobLeavesTheSessionServing) {
  CancelSource cancel;
  auto stream = client_->stream("chat", conversation({{"user", "one"}}), std::nullopt, cancel.signal());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->recv());
  cancel.cancel();
  EXPECT_EQ(drain(*stream).done_chunks, 1u);
  auto next = client_->complete("chat", conversation({{"user", "two"}}), std::nullopt, false, {});
  EXPECT_TRUE(next);
}

TEST(KvSession, ShuttingDownEndsEveryRequest) {
  ScopedEnv kv("CORVANE_KV_REUSE", "1");
  ModelStore store;
  store.install_builtin("chat", fixture("tiny-chatml.gguf"));
  auto client = testing::make_client();
  auto first = client->stream("chat", conversation({{"user", "one"}}), std::nullopt, CancelSignal());
  auto second = client->stream("chat", conversation({{"user", "two"}}), std::nullopt, CancelSignal());
  ASSERT_TRUE(first && second);
  testing::Drained drained[2];
  std::thread readers[] = {std::thread([&] { drained[0] = drain(*first); }),
                           std::thread([&] { drained[1] = drain(*second); })};
  client.reset();  // stops and joins the session while both requests are open
  for (auto& reader : readers) reader.join();
  for (const auto& rest : drained) EXPECT_EQ(rest.errors + rest.done_chunks, 1u);
}

}  // namespace
}  // namespace corvane::llm::llama
