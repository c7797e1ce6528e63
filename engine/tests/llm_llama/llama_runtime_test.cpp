/*
 * Checks the llama.cpp runtime as the rest of the engine sees it: which weight formats it takes,
 * what it reports about itself, and how it hands out its client. All loads share one client, so
 * unloading one handle must leave the others working.
 */
#include "llm/llama/llama_cpp_runtime.h"

#include <gtest/gtest.h>

#include "llama_test_models.h"
#include "llm/in_process.h"

namespace corvane::llm::llama {
namespace {

TEST(LlamaCppModelRuntime, AcceptsGgufOnly) {
  LlamaCppModelRuntime runtime(testing::make_client(1024));
  // The loop reaches all formats only while the enumerators run without gaps from 0 and Remote
  // stays the last one.
  for (int code = 0; code <= static_cast<int>(WeightFormat::Remote); ++code) {
    auto format = static_cast<WeightFormat>(code);
    EXPECT_EQ(runtime.accepts_format(format), format == WeightFormat::Gguf) << published_config::wire_name(format);
  }
  EXPECT_EQ(runtime.kind(), RuntimeKind::LlamaCpp);
  EXPECT_TRUE(runtime.has_native_capabilities());
  EXPECT_FALSE(runtime.unavailable_reason());
  EXPECT_FALSE(runtime.resident_model({}));
  EXPECT_EQ(runtime.capabilities(probe_model_spec(RuntimeKind::LlamaCpp)), (ModelCaps{1024, true, false, false, true}));
}

// Neither the spec nor its repo name changes which client comes back. The handle does not own the
// client, so unloading the first leaves the second usable.
TEST(LlamaCppModelRuntime, EveryLoadHandsOutTheOneSharedClient) {
  auto client = testing::make_client();
  LlamaCppModelRuntime runtime(client);
  ModelSpec named = probe_model_spec(RuntimeKind::LlamaCpp);
  named.repo = "Qwen/Qwen2.5-0.5B-Instruct-GGUF";
  auto first = runtime.load(probe_model_spec(RuntimeKind::LlamaCpp), {});
  auto second = runtime.load(named, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->client.get(), client.get());
  EXPECT_EQ(second->client.get(), client.get());
  EXPECT_FALSE(first->owns_client);
  EXPECT_FALSE(first->descriptor);
  EXPECT_TRUE(runtime.unload(std::move(*first), {}));
  EXPECT_EQ(second->client->name(), "llama");
}

TEST(LlamaCppModelRuntime, TheInstalledFactoryListsTheBuiltInRows) {
  ScopedEnv models("CORVANE_MODELS_DIR", "/nonexistent/corvane-models");
  auto previous = install_model_runtime_factory([] { return ModelRuntimes{make_llama_cpp_runtime()}; });
  auto runtimes = default_model_runtimes();
  auto listed = list_in_process_models(runtimes);
  // The earlier factory is put back before the first ASSERT, because a failed ASSERT returns at
  // once and would leave this one installed for later tests.
  install_model_runtime_factory(previous);
  ASSERT_EQ(runtimes.size(), 1u);
  EXPECT_EQ(runtimes[0]->kind(), RuntimeKind::LlamaCpp);
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed[0].name, "chat");
}

}  // namespace
}  // namespace corvane::llm::llama
