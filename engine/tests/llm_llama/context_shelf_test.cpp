// One-shot generations keep their context between requests: the next request on the same model
// takes it (and answers as a fresh context would), other sizes get a new one, and an evicted
// model's waiting context goes with it.

#include "llm/llama/context_shelf.h"

#include <gtest/gtest.h>

#include "llama_test_models.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_engine.h"

namespace corvane::llm::llama {
namespace {

using testing::conversation;
using testing::fixture;
using testing::ModelStore;
using testing::tiny_model;

class OneShotContexts : public ::testing::Test {
 protected:
  OneShotContexts() {
    store_.install_indexed("first", tiny_model(), "first.gguf");
    store_.install_indexed("second", fixture("tiny-chatml.gguf"), "second.gguf");
  }

  std::string reply(const char* model, const char* text) {
    auto answer = client_->complete(model, conversation({{"user", text}}), std::nullopt, false, {});
    EXPECT_TRUE(answer) << model << ": " << (answer ? "" : answer.error().display());
    return answer ? *answer : std::string();
  }
  const ContextShelf& shelf() const { return *client_->engine().models.contexts(); }

  ScopedEnv no_kv_reuse_{"CORVANE_KV_REUSE", std::nullopt};
  ModelStore store_;
  std::shared_ptr<LlamaCppClient> client_ = testing::make_client();
};

TEST_F(OneShotContexts, TheNextRequestReusesTheContextAndAnswersAsAFreshOne) {
  const std::string fresh = reply("first", "tell me about the sea");
  EXPECT_EQ(shelf().created(), 1u);
  EXPECT_EQ(shelf().waiting(), 1u);
  // A longer prompt in between leaves its entries in the reused cells; none may show through.
  const std::string other = reply("first", "a much longer prompt about mountains, rivers, forests and the weather");
  const std::string again = reply("first", "tell me about the sea");
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(shelf().created(), 1u);
  EXPECT_EQ(shelf().waiting(), 1u);
  // The same answer from a client that never reused a context.
  auto other_client = testing::make_client();
  auto direct = other_client->complete("first", conversation({{"user", "tell me about the sea"}}), std::nullopt, false, {});
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, fresh);
}

TEST_F(OneShotContexts, EachModelWaitsWithItsOwnAndOtherSizesGetANewOne) {
  reply("first", "one");
  reply("second", "two");
  EXPECT_EQ(shelf().created(), 2u);
  EXPECT_EQ(shelf().waiting(), 2u);
  {
    ScopedEnv ubatch("CORVANE_UBATCH", "64");
    reply("first", "three");
    EXPECT_EQ(shelf().created(), 3u);
    EXPECT_EQ(shelf().waiting(), 2u);
  }
  // Back at the default size, the 64-token one that now waits does not fit either.
  reply("first", "four");
  EXPECT_EQ(shelf().created(), 4u);
}

TEST_F(OneShotContexts, AnEvictedModelIsFreedWithItsWaitingContext) {
  ScopedEnv one_model("CORVANE_MAX_LOADED_MODELS", "1");
  reply("first", "one");
  std::weak_ptr<const LlamaModel> first;
  {
    auto file = resolve_local_model_file("first");
    ASSERT_TRUE(file);
    auto loaded = client_->engine().models.load_llama_model(*file, client_->context_size());
    ASSERT_TRUE(loaded);
    first = *loaded;
  }
  reply("second", "two");
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(shelf().waiting(), 1u);
}

TEST_F(OneShotContexts, AStreamDroppedEarlyStillGivesItsContextBack) {
  auto stream = client_->stream("first", conversation({{"user", "hello"}}), std::nullopt, CancelSignal());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->recv());
  stream->close();
  EXPECT_TRUE(stream->is_finished());
  EXPECT_EQ(shelf().waiting(), 1u);
  reply("first", "again");
  EXPECT_EQ(shelf().created(), 1u);
}

}  // namespace
}  // namespace corvane::llm::llama
