/*
 * Tests the way from a model directory to a cached session. load_onnx_session reads the config,
 * then the tokenizer, then opens the graph, and stores the result under the directory once these
 * have succeeded. check_graph_layout decides whether an opened graph can be driven with a
 * key/value cache and records the names and sizes that decode steps need. The wording of the
 * errors is part of what is tested.
 */
#include "llm/onnx/onnx_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "llm/onnx/ort_session.h"
#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::layout_variant;
using testing::ModelCopy;
using testing::ModelStore;

TEST(CheckGraphLayout, NamesWhatTheGraphLacks) {
  struct Case {
    const char* variant;
    std::string error;
  };
  // Each graph opens without trouble, so the refusal comes from the layout check. The messages for
  // an absent input_ids or logits list the names the graph does have.
  const Case cases[] = {
      {"no_input_ids",
       "unsupported ONNX layout: no 'input_ids' input (inputs: tokens, attention_mask, position_ids, "
       "past_key_values.0.key, past_key_values.0.value) — export the model with Optimum/onnx-community (a causal-LM "
       "decoder graph)"},
      {"no_logits", "unsupported ONNX layout: no 'logits' output (outputs: scores, present.0.key, present.0.value)"},
      {"kv_without_present",
       "unsupported ONNX layout: KV input 'past_key_values.0.value' has no matching 'present.0.value' output — merged "
       "decoders without KV outputs are not supported"},
      {"fp16_kv",
       "unsupported ONNX export: KV cache dtype Float16 on 'past_key_values.0.key' — this runtime drives fp32-I/O "
       "exports (model.onnx or the q4 variant with fp32 I/O); fp16/q4f16 exports are not supported on the CPU path"},
      {"rank3_kv",
       "unsupported ONNX layout: KV input 'past_key_values.0.key' has rank 3 (expected 4: [batch, kv_heads, seq, "
       "head_dim])"},
      {"no_past",
       "unsupported ONNX layout: no 'past_key_values.*' inputs — this runtime needs a KV-cache decoder export "
       "(Optimum `--task text-generation-with-past` / the onnx-community exports)"},
  };
  for (const auto& c : cases) {
    auto session = open_ort_session(layout_variant(c.variant), 1);
    ASSERT_TRUE(session) << c.variant << ": " << session.error().display();
    auto layout = check_graph_layout(**session, 2, 4);
    ASSERT_FALSE(layout) << c.variant;
    EXPECT_EQ(layout.error(), EngineError::ai(c.error)) << c.variant;
  }
}

TEST(CheckGraphLayout, RecordsTheBindingsAndOptionalInputs) {
  auto full = open_ort_session(testing::counter_dir() / "model.onnx", 1);
  ASSERT_TRUE(full);
  auto layout = check_graph_layout(**full, 2, 4);
  ASSERT_TRUE(layout) << layout.error().display();
  // One layer gives two bindings, the key first and then the value.
  ASSERT_EQ(layout->kv.size(), 2u);
  EXPECT_EQ(layout->kv[0].input_name, "past_key_values.0.key");
  EXPECT_EQ(layout->kv[1].output_name, "present.0.value");
  // -1 keeps the sequence length free; it becomes 0 when the first past tensor is made.
  EXPECT_EQ(layout->kv[0].dims, (std::vector<std::int64_t>{1, 2, -1, 4}));
  EXPECT_TRUE(layout->has_attention_mask && layout->has_position_ids);
  auto bare = open_ort_session(layout_variant("no_optional_inputs"), 1);
  ASSERT_TRUE(bare);
  auto bare_layout = check_graph_layout(**bare, 2, 4);
  ASSERT_TRUE(bare_layout);
  // Both inputs are optional: their absence is recorded and the graph still accepted.
  EXPECT_FALSE(bare_layout->has_attention_mask || bare_layout->has_position_ids);
}

// 0 is passed on as it is: ONNX Runtime then chooses its own count.
TEST(OnnxThreadCount, TakesDigitsWithAnOptionalPlusElseTheProcessors) {
  // Pins the fallback to 6 on whatever machine the test runs.
  ScopedSeams seams(SeamOverrides{.cpu_count = [] { return 6u; }});
  // Spaces, a minus sign and an empty value give the processor count of 6. So does 99999999999,
  // which is made of digits but does not fit a 32-bit int.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {"+8", 8}, {"0", 0}, {"+0", 0}, {"12", 12}, {"99999999999", 6}, {"-1", 6}, {" 8", 6}, {"", 6}, {"8 ", 6}, {std::nullopt, 6},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env("CORVANE_THREADS", value);
    EXPECT_EQ(onnx_thread_count(), expected) << value.value_or("(unset)");
  }
}

TEST(LoadOnnxSession, FailsInStepOrderAndCachesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> write;
    // Compared as a prefix, since the texts that end in a colon and a space leave out the detail
    // that follows.
    std::string expected;  // {dir} and {file} are replaced
  };
  // The first two cases damage two files at once, and the one reported tells which step ran first:
  // config before tokenizer, tokenizer before graph.
  const Case cases[] = {
      {"config before tokenizer", {"config.json", "tokenizer.json"}, {},
       "{dir} has no readable config.json — re-provision the model (the download ships it)"},
      {"tokenizer before the graph", {"tokenizer.json", "model.onnx"}, {},
       "{dir}: tokenizer.json: No such file or directory (os error 2)"},
      {"a tokenizer that is not one", {}, {{"tokenizer.json", "{\"model\": 3}"}}, "{dir}: tokenizer.json: "},
      {"a graph that is not one", {}, {{"model.onnx", "not a graph"}},
       "load {file} failed: "},
      {"a missing graph", {"model.onnx"}, {},
       "load {file} failed: File at `{file}` does not exist — corrupt download? Delete the model dir to re-provision"},
  };
  for (const auto& c : cases) {
    ModelCopy copy;
    for (const auto& name : c.remove) std::filesystem::remove(copy.dir() / name);
    for (const auto& [name, content] : c.write) copy.write(name, content);
    OnnxSessionCache cache;
    auto loaded = load_onnx_session(cache, "m", copy.file(), copy.dir());
    ASSERT_FALSE(loaded) << c.what;
    std::string expected = c.expected;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", copy.dir().string()},
                              {"{file}", copy.file().string()}}) {
      // A placeholder can occur twice, as {file} does in the last case. The search restarts from
      // the front after a replacement, so it ends only because the inserted path does not contain
      // the placeholder.
      for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key)) {
        expected.replace(at, key.size(), value);
      }
    }
    EXPECT_EQ(loaded.error().kind(), EngineError::Kind::Ai) << c.what;
    EXPECT_TRUE(loaded.error().message().starts_with(expected)) << c.what << ": " << loaded.error().message();
    EXPECT_EQ(cache.size(), 0u) << c.what;
  }
}

TEST(LoadOnnxSession, MovesTheStoreTickAndStampsTheEntry) {
  ModelStore store;
  store.install("org/chat@abc", testing::counter_dir(), "chat");
  OnnxSessionCache cache;
  const auto dir = store.dir() / "chat";
  auto loaded = load_onnx_session(cache, "org/chat@abc", dir / "model.onnx", dir);
  ASSERT_TRUE(loaded) << loaded.error().display();
  // One load moves the store's tick to 1, and the entry is stamped with that same value.
  EXPECT_EQ(store.tick(), 1u);
  EXPECT_EQ(store.last_used("org/chat@abc"), 1u);
  // Compares pointers: the cache holds the very session that was returned.
  EXPECT_EQ(cache.find(dir), *loaded);
  EXPECT_EQ((*loaded)->config.head_dim, 4u);
}

TEST(OnnxSessionCache, TwoOverlappingFirstLoadsLeaveOneEntry) {
  ModelCopy copy;
  OnnxSessionCache cache;
  std::vector<std::jthread> loaders;
  for (int i = 0; i < 2; ++i) {
    loaders.emplace_back([&] { EXPECT_TRUE(load_onnx_session(cache, "m", copy.file(), copy.dir())); });
  }
  // Destroying a std::jthread joins it, so both loads have finished before the cache is read.
  // Whether they overlapped or ran one after the other, one entry must remain.
  loaders.clear();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(copy.dir()), nullptr);
}

}  // namespace
}  // namespace corvane::llm::onnx
