/*
 * Tests the two lookups that precede a load: a model directory's JSON files are read into one
 * config, and a model name or path is turned into the graph file to open. Config cases write their
 * files over a fresh copy of the fixture, and path cases work against a store and a loose copy
 * side by side.
 */
#include "llm/onnx/onnx_model_config.h"

#include <gtest/gtest.h>

#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::ModelCopy;
using testing::ModelStore;

TEST(ReadOnnxModelConfig, ReadsShapeIdsAndTemplateWithTheirFallbacks) {
  struct Case {
    const char* what;
    std::string config;
    // End-of-sequence ids found here join those of config.json, with duplicates kept once: 2 and
    // [2, 3] give {2, 3}. Text that is not JSON is ignored, while in config.json it is an error.
    std::optional<std::string> generation;
    // A chat_template counts when it is a string; a list leaves the template unset.
    std::optional<std::string> tokenizer_config;
    OnnxModelConfig expected;
  };
  // The last three expected numbers are key/value heads, head size and context window. Without
  // head_dim the size is hidden_size / num_attention_heads, 896 / 14 = 64, or 0 when hidden_size
  // is absent. Absent or zero key/value heads fall back to num_attention_heads, and a window of 0
  // becomes 4096.
  const Case cases[] = {
      {"head size from hidden size", R"({"hidden_size": 896, "num_attention_heads": 14})", {}, {},
       {"", {}, {}, 14, 64, 4096}},
      {"no hidden size", R"({"num_attention_heads": 14})", {}, {}, {"", {}, {}, 14, 0, 4096}},
      {"explicit head size and kv heads", R"({"head_dim": 128, "num_attention_heads": 8, "num_key_value_heads": 2})",
       {}, {}, {"", {}, {}, 2, 128, 4096}},
      {"kv heads 0 fall back", R"({"num_attention_heads": 8, "num_key_value_heads": 0, "hidden_size": 64})", {}, {},
       {"", {}, {}, 8, 8, 4096}},
      {"positions 0", R"({"max_position_embeddings": 0})", {}, {}, {"", {}, {}, 0, 0, 4096}},
      {"positions given", R"({"max_position_embeddings": 32768, "model_type": "qwen2"})", {}, {},
       {"qwen2", {}, {}, 0, 0, 32768}},
      {"merged end-of-sequence ids", R"({"eos_token_id": 2})", R"({"eos_token_id": [2, 3]})", {},
       {"", {2, 3}, {}, 0, 0, 4096}},
      {"a string id is skipped", R"({"eos_token_id": [5, "x", 7]})", R"({"eos_token_id": 5})", {},
       {"", {5, 7}, {}, 0, 0, 4096}},
      {"not an object", "[1, 2]", {}, {}, {"", {}, {}, 0, 0, 4096}},
      {"a negative or fractional number counts as absent", R"({"num_attention_heads": -4, "head_dim": 2.5})", {}, {},
       {"", {}, {}, 0, 0, 4096}},
      {"template string", "{}", "not json", R"({"chat_template": "<|im_start|>"})",
       {"", {}, std::string("<|im_start|>"), 0, 0, 4096}},
      {"template list", "{}", {}, R"({"chat_template": [{"name": "default"}]})", {"", {}, {}, 0, 0, 4096}},
  };
  for (const auto& c : cases) {
    ModelCopy copy;
    copy.write("config.json", c.config);
    if (c.generation) copy.write("generation_config.json", *c.generation);
    if (c.tokenizer_config) copy.write("tokenizer_config.json", *c.tokenizer_config);
    auto config = read_onnx_model_config(copy.dir());
    ASSERT_TRUE(config) << c.what << ": " << config.error().display();
    EXPECT_EQ(*config, c.expected) << c.what;
  }
}

TEST(ReadOnnxModelConfig, AMissingOrBrokenConfigNamesTheDirectory) {
  // The empty string stands for deleting the file; both kinds of damage have to give the same
  // message.
  for (const char* damage : {"", "{not json"}) {
    ModelCopy copy;
    if (*damage) {
      copy.write("config.json", damage);
    } else {
      std::filesystem::remove(copy.dir() / "config.json");
    }
    auto config = read_onnx_model_config(copy.dir());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(),
              EngineError::ai(copy.dir().string() +
                              " has no readable config.json — re-provision the model (the download ships it)"));
  }
}

TEST(ResolveOnnxModelPath, FollowsTheStoreThenAFileThenADirectory) {
  ModelStore store;
  store.install("org/chat@abc", testing::counter_dir(), "chat");
  store.install("org/gguf@abc", testing::counter_dir(), "gguf", "model.gguf");
  ModelCopy loose;
  EXPECT_EQ(resolve_onnx_model_path("org/chat@abc"), store.dir() / "chat/model.onnx");
  // The store's answer is final, even with a model.onnx beside its file.
  EXPECT_EQ(resolve_onnx_model_path("org/gguf@abc"), std::nullopt);
  EXPECT_EQ(resolve_onnx_model_path(loose.file().string()), loose.file());
  EXPECT_EQ(resolve_onnx_model_path(loose.dir().string()), loose.dir() / "model.onnx");
  EXPECT_EQ(resolve_onnx_model_path((loose.dir() / "config.json").string()), std::nullopt);
  EXPECT_EQ(resolve_onnx_model_path("nowhere/at/all"), std::nullopt);
  // A name that is just .onnx is a stem with no extension to std::filesystem, so it does not count
  // as a graph file.
  std::filesystem::copy_file(loose.file(), loose.dir() / ".onnx");
  EXPECT_EQ(resolve_onnx_model_path((loose.dir() / ".onnx").string()), std::nullopt);
  // The extension is compared with its case, so .ONNX is turned down.
  std::filesystem::copy_file(loose.file(), loose.dir() / "other.ONNX");
  EXPECT_EQ(resolve_onnx_model_path((loose.dir() / "other.ONNX").string()), std::nullopt);
}

}  // namespace
}  // namespace corvane::llm::onnx
