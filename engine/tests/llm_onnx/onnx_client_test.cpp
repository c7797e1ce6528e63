/*
 * Tests the ONNX client and the runtime that hands it out, from the calls a host program makes.
 * Listing and capabilities are answered without opening a session, while a completion goes through
 * the session cache and loads the model. Clients from one runtime share that cache, so a model
 * loaded through one is there for the other.
 */
#include "llm/onnx/onnx_client.h"

#include <gtest/gtest.h>

#include "llm/runtimes/local_runtimes.h"
#include "llm/onnx/onnx_runtime.h"
#include "llm/onnx/onnx_session.h"
#include "llm/refused_client.h"
#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::conversation;
using testing::ModelCopy;
using testing::ModelStore;

TEST(OnnxClient, ListsOnlyTheStoresOnnxEntries) {
  ModelStore store;
  store.install("org/gguf@abc", testing::counter_dir(), "gguf", "model.gguf");
  store.install("org/chat@abc", testing::counter_dir(), "chat");
  OnnxClient client(std::make_shared<OnnxSessionCache>());
  auto listed = client.list_models({});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& entry = (*listed)[0];
  EXPECT_EQ(entry.name, "org/chat@abc");
  EXPECT_EQ(entry.family, std::optional<std::string>("onnx"));
  EXPECT_EQ(entry.size, std::filesystem::file_size(store.dir() / "chat/model.onnx"));
  EXPECT_FALSE(entry.modified_at || entry.parameter_size);
}

TEST(OnnxClient, AnswersTheContextWindowWithoutLoading) {
  ModelCopy copy;
  copy.write("config.json", R"({"num_attention_heads": 2, "head_dim": 4, "max_position_embeddings": 2048})");
  OnnxClient client(std::make_shared<OnnxSessionCache>());
  EXPECT_EQ(client.capabilities(copy.dir().string()), (ModelCaps{2048, true, false, false, true}));
  // An unknown model gets the 4096 default instead of an error.
  EXPECT_EQ(client.capabilities("no/such/model").context_tokens, 4096u);
  // Still empty, so the answers above came without opening a session.
  EXPECT_EQ(client.session_cache()->size(), 0u);
  // The same client gave 2048 a moment ago; falling back to 4096 now shows that the file is read
  // again and its value not remembered.
  std::filesystem::remove(copy.dir() / "config.json");
  EXPECT_EQ(client.capabilities(copy.dir().string()).context_tokens, 4096u);
}

TEST(OnnxClient, TheJsonFlagAndAGrammarChangeNothing) {
  ModelCopy copy;
  // The special first token counts towards the limit but is not sent, so 4 tokens give three
  // words.
  ScopedEnv env("CORVANE_ONNX_MAX_TOKENS", "4");
  OnnxClient client(std::make_shared<OnnxSessionCache>());
  const auto messages = conversation({{"user", "count"}});
  const std::string model = copy.dir().string();
  auto plain = client.complete(model, messages, std::nullopt, false, {});
  auto json = client.complete(model, messages, std::nullopt, true, {});
  auto grammar = client.complete_json(model, messages, std::nullopt, std::string("root ::= \"x\""), {});
  ASSERT_TRUE(plain && json && grammar) << (plain ? "" : plain.error().display());
  EXPECT_EQ(*plain, "0 1 2");
  EXPECT_EQ(*json, *plain);
  EXPECT_EQ(*grammar, *plain);
  auto missing = client.complete("no/such/model", messages, std::nullopt, false, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::Ai);
}

TEST(OnnxModelRuntime, AcceptsOnnxOnlyAndHandsOutNewClientsOverOneCache) {
  auto runtime = make_onnx_runtime();
  // Walks the enum's values from 0, so it relies on Remote being the last one; a format placed
  // after it would go unchecked.
  for (int code = 0; code <= static_cast<int>(WeightFormat::Remote); ++code) {
    auto format = static_cast<WeightFormat>(code);
    EXPECT_EQ(runtime->accepts_format(format), format == WeightFormat::Onnx) << published_config::wire_name(format);
  }
  EXPECT_EQ(runtime->kind(), RuntimeKind::OnnxRuntime);
  EXPECT_FALSE(runtime->has_native_capabilities());
  EXPECT_FALSE(runtime->unavailable_reason());
  EXPECT_FALSE(runtime->resident_model({}));
  auto first = runtime->load(probe_model_spec(RuntimeKind::OnnxRuntime), {});
  auto second = runtime->load(probe_model_spec(RuntimeKind::OnnxRuntime), {});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->client.get(), second->client.get());
  EXPECT_TRUE(first->owns_client);
  EXPECT_FALSE(first->descriptor);
  const auto& a = dynamic_cast<const OnnxClient&>(*first->client);
  const auto& b = dynamic_cast<const OnnxClient&>(*second->client);
  EXPECT_EQ(a.session_cache(), b.session_cache());
  EXPECT_EQ(first->client->name(), "onnx");
  // Gives the handle away, so it has to follow the reads through first and a.
  EXPECT_TRUE(runtime->unload(std::move(*first), {}));

  ModelCopy copy;
  copy.write("config.json", R"({"max_position_embeddings": 1000})");
  ModelSpec spec = probe_model_spec(RuntimeKind::OnnxRuntime);
  spec.repo = copy.dir().string();
  EXPECT_EQ(runtime->capabilities(spec).context_tokens, 1000u);
}

TEST(LocalModelRuntimes, ListsLlamaCppThenOnnxAndBothRuntimesModels) {
  ModelStore store;
  store.install("org/chat@abc", testing::counter_dir(), "chat");
  // The factory is process-wide, and ASSERT_* returns from the test at once. The previous factory
  // is therefore put back before the first assertion, or a failure would leave this one installed
  // for later tests.
  auto previous = install_model_runtime_factory(local_model_runtimes);
  auto runtimes = default_model_runtimes();
  RefusedClient refused("no local models here");
  auto listed = refused.list_models({});
  install_model_runtime_factory(previous);
  ASSERT_EQ(runtimes.size(), 2u);
  EXPECT_EQ(runtimes[0]->kind(), RuntimeKind::LlamaCpp);
  EXPECT_EQ(runtimes[1]->kind(), RuntimeKind::OnnxRuntime);
  ASSERT_TRUE(listed);
  // back() needs a non-empty list. The last entry is the one compared because the ONNX runtime
  // comes second, and llama.cpp's own models, if there are some, would precede it.
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ(listed->back().name, "org/chat@abc");
  EXPECT_EQ(listed->back().family, std::optional<std::string>("onnx"));
}

}  // namespace
}  // namespace corvane::llm::onnx
