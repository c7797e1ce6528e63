#include "core/json.h"
#include "published_config/model_spec.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace corvane::published_config {
namespace {

json::Value spec_parse(const char* text) { return *json::parse(text); }

TEST(ModelSpecTest, EnumerationsReadByExactWireNameOrUnitObject) {
  EXPECT_EQ(read_weight_format(spec_parse(R"("gguf")")), WeightFormat::Gguf);
  EXPECT_EQ(read_weight_format(spec_parse(R"({"gguf": null})")), WeightFormat::Gguf);
  EXPECT_EQ(read_weight_format(spec_parse(R"("tensor-rt-engine")")), WeightFormat::TensorRtEngine);
  EXPECT_EQ(read_artifact_kind(spec_parse(R"("tensorrt")")), ModelArtifactKind::TensorRt);
  for (const char* bad : {R"("GGUF")", R"({"gguf": null, "onnx": null})", R"({"gguf": 1})", "1", "null"}) {
    EXPECT_FALSE(read_weight_format(spec_parse(bad))) << bad;
  }
  EXPECT_EQ(read_model_provider(spec_parse(R"("corvane-funded")")), ModelProvider::CorvaneFunded);
  EXPECT_FALSE(read_model_provider(spec_parse(R"("openai")")));
  // Positions are part of the contract.
  EXPECT_EQ(static_cast<int>(RuntimeKind::OnnxRuntime), 1);
  EXPECT_EQ(static_cast<int>(WeightFormat::Onnx), 7);
  EXPECT_EQ(wire_name(RuntimeKind::PlatformFunded), "platform-funded");
  EXPECT_EQ(variant_name(RuntimeKind::TensorRtLlm), "TensorRtLlm");
}

TEST(ModelSpecTest, Versions) {
  struct Case {
    const char* text;
    std::optional<ModelVersion> expected;
  };
  const Case cases[] = {
      {R"({"kind": "pinned", "value": "abc"})", ModelVersion::pinned("abc")},
      {R"({"value": "v1", "kind": "tag"})", ModelVersion::tag("v1")},
      {R"({"kind": "latest"})", ModelVersion::latest()},
      {R"({"kind": "latest", "value": null})", ModelVersion::latest()},
      {R"(["latest", null])", ModelVersion::latest()},
      {R"(["pinned", "x"])", ModelVersion::pinned("x")},
      {R"({"kind": "tag"})", std::nullopt},
      {R"({"kind": "Latest"})", std::nullopt},
      {R"({"kind": "latest", "value": "x"})", std::nullopt},
      {R"(["latest"])", std::nullopt},
      {R"("latest")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_model_version(spec_parse(c.text)), c.expected) << c.text;
}

TEST(ModelSpecTest, SpecRecords) {
  const char* base = R"({"registry": "hugging-face", "repo": "org/m", "format": "gguf",
                         "version": {"kind": "latest"}, "runtime": "llama-cpp", "provider": "local-runtime")";
  auto with = [&](const std::string& extra) { return spec_parse((std::string(base) + extra + "}").c_str()); };

  auto spec = read_model_spec(with(""));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->repo, "org/m");
  EXPECT_FALSE(spec->quant || spec->endpoint || spec->credential);
  EXPECT_FALSE(read_model_spec(with(R"(, "quant": null)"))->quant);
  EXPECT_EQ(read_model_spec(with(R"(, "quant": "q4")"))->quant, "q4");
  EXPECT_FALSE(read_model_spec(with(R"(, "quant": 4)")));
  EXPECT_FALSE(read_model_spec(spec_parse(R"({"registry": "none", "format": "gguf", "version": ["latest", null],
                                          "runtime": "vllm", "provider": "custom"})")));
  auto positional = read_model_spec(
      spec_parse(R"(["none", "r", "onnx", null, ["tag", "t"], "onnx-runtime", "corvane-funded"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->provider, ModelProvider::CorvaneFunded);
  EXPECT_FALSE(read_model_spec(spec_parse(R"(["none", "r", "onnx", null, ["tag", "t"], "onnx-runtime"])")));
  EXPECT_FALSE(read_model_spec(spec_parse(R"("org/m")")));
}

TEST(ModelSpecTest, SourceRecords) {
  auto object = read_model_source(spec_parse(R"({"kind": "gguf", "ref": "org/m"})"));
  auto array = read_model_source(spec_parse(R"(["gguf", "org/m"])"));
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->approx_size_gb, 0.0);
  EXPECT_EQ(object->registry, RegistryKind::HuggingFace);
  EXPECT_EQ(object->revision, ModelVersion::latest());
  EXPECT_EQ(read_model_source(spec_parse(R"({"kind": "ollama", "ref": "r", "approxSizeGb": 3})"))->approx_size_gb, 3.0);
  EXPECT_EQ(read_model_source(spec_parse(R"({"kind": "ollama", "ref": "r", "approxSizeGb": -1.5})"))->approx_size_gb,
            -1.5);
  for (const char* bad : {R"({"kind": "gguf", "ref": "r", "approxSizeGb": null})",
                          R"({"kind": "gguf", "ref": "r", "registry": null})",
                          R"({"kind": "gguf", "ref": "r", "revision": null})", R"(["gguf"])",
                          R"(["gguf", "r", null, null, 0, "none", ["latest", null], null, 1])"}) {
    EXPECT_FALSE(read_model_source(spec_parse(bad))) << bad;
  }
}

TEST(ModelSpecTest, RuntimesPerFormat) {
  auto serves = [](WeightFormat format, RuntimeKind runtime) {
    const auto& list = runtimes_for_format(format);
    return std::find(list.begin(), list.end(), runtime) != list.end();
  };
  EXPECT_TRUE(serves(WeightFormat::Gguf, RuntimeKind::Ollama));
  EXPECT_TRUE(serves(WeightFormat::Gguf, RuntimeKind::Vllm));
  EXPECT_FALSE(serves(WeightFormat::Gguf, RuntimeKind::OnnxRuntime));
  EXPECT_TRUE(serves(WeightFormat::Remote, RuntimeKind::PlatformFunded));
  EXPECT_FALSE(serves(WeightFormat::Safetensors, RuntimeKind::LlamaCpp));
  EXPECT_TRUE(serves(WeightFormat::Exl3, RuntimeKind::ExLlamaV2));
  EXPECT_EQ(runtimes_for_format(WeightFormat::Gguf).front(), RuntimeKind::LlamaCpp);
}

}  // namespace
}  // namespace corvane::published_config
