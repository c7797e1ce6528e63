/*
 * Follows a model source on its way to a spec and a store key. The artifact kind settles format
 * and runtime, while the registry can also depend on the reference or on what the source asks for.
 * The key joins its normalized parts with "|", and parsing it must give the same parts back.
 */
#include "model/source_spec.h"

#include <gtest/gtest.h>

#include "model/store/store_key.h"

namespace corvane::model {
namespace {

using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::RuntimeKind;
using published_config::WeightFormat;

// The registry defaults to HuggingFace, so a row that expects DirectUrl shows that the URL in the
// reference overrules it.
ModelSource source_of(ModelArtifactKind kind, std::string ref, RegistryKind registry = RegistryKind::HuggingFace) {
  ModelSource source;
  source.kind = kind;
  source.ref = std::move(ref);
  source.registry = registry;
  return source;
}

// An Ollama source gets the Ollama library even though its row asks for ModelScope and gives a
// URL; the TensorRt row keeps the ModelScope it asks for.
TEST(SourceSpecStoreKey, SpecOfASource) {
  const struct {
    ModelSource source;
    RegistryKind registry;
    WeightFormat format;
    RuntimeKind runtime;
  } cases[] = {
      {source_of(ModelArtifactKind::Gguf, "https://huggingface.co/org/m/resolve/main/m.gguf"), RegistryKind::HuggingFace,
       WeightFormat::Gguf, RuntimeKind::LlamaCpp},
      {source_of(ModelArtifactKind::Gguf, "https://example.com/org/m.gguf"), RegistryKind::DirectUrl,
       WeightFormat::Gguf, RuntimeKind::LlamaCpp},
      // The host must be followed by "/": a look-alike host is another host.
      {source_of(ModelArtifactKind::Gguf, "http://huggingface.com/m.gguf"), RegistryKind::DirectUrl,
       WeightFormat::Gguf, RuntimeKind::LlamaCpp},
      {source_of(ModelArtifactKind::Gguf, "http://huggingface.co"), RegistryKind::DirectUrl, WeightFormat::Gguf,
       RuntimeKind::LlamaCpp},
      {source_of(ModelArtifactKind::Ollama, "https://example.com/llama3", RegistryKind::ModelScope),
       RegistryKind::OllamaLibrary, WeightFormat::Gguf, RuntimeKind::Ollama},
      {source_of(ModelArtifactKind::TensorRt, "org/m", RegistryKind::ModelScope), RegistryKind::ModelScope,
       WeightFormat::TensorRtEngine, RuntimeKind::TensorRtLlm},
      {source_of(ModelArtifactKind::Onnx, "org/m"), RegistryKind::HuggingFace, WeightFormat::Onnx,
       RuntimeKind::OnnxRuntime},
      {source_of(ModelArtifactKind::Safetensors, "org/m"), RegistryKind::HuggingFace, WeightFormat::Safetensors,
       RuntimeKind::Vllm},
  };
  for (const auto& c : cases) {
    auto spec = model_spec_from_source(c.source);
    EXPECT_EQ(spec.registry, c.registry) << c.source.ref;
    EXPECT_EQ(spec.format, c.format) << c.source.ref;
    EXPECT_EQ(spec.runtime, c.runtime) << c.source.ref;
    EXPECT_FALSE(spec.quant) << c.source.ref;
    EXPECT_EQ(spec.provider, published_config::ModelProvider::LocalRuntime);
  }
}

TEST(SourceSpecStoreKey, KeysOfSourcesAndSpecs) {
  // A raw "|" would read as a field border, and a raw "%" as the start of an escape, so "a|b%"
  // becomes "a%7Cb%25". The tag is escaped the same way.
  ModelSource source = source_of(ModelArtifactKind::Gguf, "  org/a|b%  ");
  source.revision = ModelVersion::tag("v|1");
  // Endpoint and credential reach the spec but not the key, so changing them does not change where
  // the model is stored.
  source.ollama_url = "http://127.0.0.1:11434";
  source.credential = "HF_TOKEN";
  // The reference is trimmed; "|" and "%" are escaped; no quant, ever.
  EXPECT_EQ(model_store_key_for_spec(source), "mel1|hugging-face|org/a%7Cb%25|gguf||tag=v%7C1");
  auto spec = model_spec_from_source(source);
  EXPECT_EQ(spec.endpoint, source.ollama_url);
  EXPECT_EQ(spec.credential, source.credential);

  published_config::ModelSpec configured;
  configured.registry = RegistryKind::ModelScope;
  // U+3000 is a wide space outside ASCII; trimming must remove it as well as the line break.
  configured.repo = "\u3000org/m\n";
  configured.format = WeightFormat::Onnx;
  // A configured spec keeps its quant in the fifth field, which stays empty for a source. A pinned
  // version is written as "sha=", a tag as "tag=".
  configured.quant = "q4";
  configured.version = ModelVersion::pinned("abc");
  auto parts = normalize_model_key_parts(configured);
  EXPECT_EQ(parts.reference, "org/m");
  EXPECT_EQ(format_model_store_key(parts), "mel1|model-scope|org/m|onnx|q4|sha=abc");
  EXPECT_EQ(parse_model_store_key(format_model_store_key(parts)), parts);
}

}  // namespace
}  // namespace corvane::model
