/*
 * Runs small fixture graphs through a decoder's key/value cache. A graph is opened and checked
 * into a layout, new_kv_cache builds empty past tensors from that layout, and decode_step feeds
 * token ids, returns the last position's logits and replaces the past with the graph's present
 * outputs. The counter graph scores token + 1 highest, so the expected answers can be worked out
 * by hand. Two tests of failing steps change the layout between the check and the cache.
 */
#include "llm/onnx/kv_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::kCounterVocab;
using testing::layout_variant;

// The layout is shared but not const, so a test can alter a binding after the check has passed and
// before new_kv_cache takes the layout.
struct Opened {
  std::shared_ptr<const OrtModelSession> session;
  std::shared_ptr<OnnxGraphLayout> layout;
};

Opened open(const std::filesystem::path& file) {
  auto session = open_ort_session(file, 1);
  EXPECT_TRUE(session) << session.error().display();
  auto layout = check_graph_layout(**session, 2, 4);
  EXPECT_TRUE(layout) << layout.error().display();
  return {*session, std::make_shared<OnnxGraphLayout>(*layout)};
}

std::vector<std::int64_t> shape_of(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

// max_element returns the first of equal maxima, so a tie gives the lowest index, unlike
// pick_token.
std::size_t hot_index(const std::vector<float>& logits) {
  return static_cast<std::size_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

TEST(InitKvTensor, FillsFreeDimensionsByPosition) {
  struct Case {
    std::vector<std::int64_t> declared;
    std::vector<std::int64_t> expected;
  };
  // A declared -1 is free and filled by its position: batch 1, the head count 2, sequence length
  // 0, head size 64. Declared sizes stay, so {1, -1, 3, -1} becomes {1, 2, 3, 64}.
  const Case cases[] = {
      {{-1, -1, -1, -1}, {1, 2, 0, 64}},
      {{1, 8, -1, 128}, {1, 8, 0, 128}},
      {{1, -1, 3, -1}, {1, 2, 3, 64}},
  };
  for (const auto& c : cases) {
    auto tensor = init_kv_tensor(KvBinding{"past_key_values.0.key", "present.0.key", c.declared}, 2, 64);
    ASSERT_TRUE(tensor) << tensor.error().display();
    EXPECT_EQ(shape_of(*tensor), c.expected);
  }
  // A fixed sequence length of 3 gives 1 * 1 * 3 * 2 = 6 elements to read; with length 0 the
  // tensor would be empty and the zero fill untested.
  auto fixed = init_kv_tensor(KvBinding{"p", "q", {1, 1, 3, 2}}, 2, 64);
  ASSERT_TRUE(fixed);
  const float* data = fixed->GetTensorData<float>();
  EXPECT_TRUE(std::all_of(data, data + 6, [](float v) { return v == 0.0f; }));
}

TEST(DecodeStep, PrefillsThenStepsOnePositionAtATime) {
  auto model = open(testing::counter_dir() / "model.onnx");
  auto cache = new_kv_cache(model.session, model.layout);
  ASSERT_TRUE(cache) << cache.error().display();
  EXPECT_EQ(shape_of(cache->past[0]), (std::vector<std::int64_t>{1, 2, 0, 4}));
  const std::int64_t prompt[] = {3, 7, 1, 9, 4};
  auto logits = decode_step(*cache, prompt);
  ASSERT_TRUE(logits) << logits.error().display();
  ASSERT_EQ(logits->size(), kCounterVocab);
  EXPECT_EQ(hot_index(*logits), 5u);  // the fifth position's row: 4 + 1
  EXPECT_EQ(cache->past_len, 5u);
  EXPECT_EQ(shape_of(cache->past[1]), (std::vector<std::int64_t>{1, 2, 5, 4}));
  const std::int64_t next[] = {21};
  logits = decode_step(*cache, next);
  ASSERT_TRUE(logits) << logits.error().display();
  EXPECT_EQ(hot_index(*logits), 0u);  // (21 + 1) mod 22
  EXPECT_EQ(cache->past_len, 6u);
  // The present came back whole: the earlier tokens then the new one along the sequence.
  const float* keys = cache->past[0].GetTensorData<float>();
  EXPECT_EQ(keys[0], 3.0f);
  // The shape is now {1, 2, 6, 4}: head 0's position 5 starts at element 5 * 4 = 20, and the
  // fixture stores the token id there as a float.
  EXPECT_EQ(keys[5 * 4], 21.0f);
}

TEST(DecodeStep, FeedsOnlyTheInputsTheGraphHas) {
  // The bare graph would refuse attention_mask and position_ids as unknown inputs.
  auto model = open(layout_variant("no_optional_inputs"));
  auto cache = new_kv_cache(model.session, model.layout);
  ASSERT_TRUE(cache);
  const std::int64_t prompt[] = {1, 2};
  auto logits = decode_step(*cache, prompt);
  ASSERT_TRUE(logits) << logits.error().display();
  EXPECT_EQ(hot_index(*logits), 3u);
}

TEST(DecodeStep, AnEmptyStepIsRefusedAndChangesNothing) {
  auto model = open(testing::counter_dir() / "model.onnx");
  auto cache = new_kv_cache(model.session, model.layout);
  ASSERT_TRUE(cache);
  // The raw handle is kept so that a past swapped for an equal, empty tensor would still be
  // noticed.
  const OrtValue* before = cache->past[0];
  auto logits = decode_step(*cache, {});
  ASSERT_FALSE(logits);
  EXPECT_EQ(logits.error(), EngineError::ai("empty decode step"));
  EXPECT_EQ(cache->past_len, 0u);
  EXPECT_EQ(static_cast<const OrtValue*>(cache->past[0]), before);
}

TEST(DecodeStep, ReadsLogitsOfEveryRankWithAVocabulary) {
  const std::int64_t prompt[] = {2, 3};
  auto rank1 = open(layout_variant("rank1_logits"));
  auto cache = new_kv_cache(rank1.session, rank1.layout);
  ASSERT_TRUE(cache);
  auto logits = decode_step(*cache, prompt);
  ASSERT_TRUE(logits) << logits.error().display();
  EXPECT_EQ(logits->size(), kCounterVocab);
  EXPECT_EQ(hot_index(*logits), 4u);

  auto scalar = open(layout_variant("scalar_logits"));
  auto scalar_cache = new_kv_cache(scalar.session, scalar.layout);
  ASSERT_TRUE(scalar_cache);
  auto refused = decode_step(*scalar_cache, prompt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::ai("onnx logits shape [] is not [1, n, vocab]"));
}

TEST(DecodeStep, AMissingPresentOutputIsNamed) {
  auto model = open(testing::counter_dir() / "model.onnx");
  // Renamed after the layout check, so creating the cache still succeeds and the name first
  // matters when the step collects its outputs.
  model.layout->kv[1].output_name = "present.0.values";
  auto cache = new_kv_cache(model.session, model.layout);
  ASSERT_TRUE(cache);
  const std::int64_t prompt[] = {2};
  auto logits = decode_step(*cache, prompt);
  ASSERT_FALSE(logits);
  EXPECT_EQ(logits.error(), EngineError::ai("onnx decode: output 'present.0.values' missing from run results"));
}

TEST(DecodeStep, ARunFailureCarriesTheRuntimesReason) {
  auto model = open(testing::counter_dir() / "model.onnx");
  // Three heads are taken as declared, so the empty past is {1, 3, 0, 4} while the step yields 2
  // heads; joining along the sequence needs the other sizes equal.
  model.layout->kv[0].dims = {1, 3, -1, 4};  // a past the graph cannot concatenate with its step
  auto cache = new_kv_cache(model.session, model.layout);
  ASSERT_TRUE(cache);
  const std::int64_t prompt[] = {2};
  auto logits = decode_step(*cache, prompt);
  ASSERT_FALSE(logits);
  EXPECT_TRUE(logits.error().message().starts_with("onnx decode step: ")) << logits.error().message();
}

}  // namespace
}  // namespace corvane::llm::onnx
