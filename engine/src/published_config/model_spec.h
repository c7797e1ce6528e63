#pragma once
// The typed catalogue records a published model entry may carry: `ModelSpec` (where the
// weights come from, their format, the runtime and the provider) and `ModelSource` (the
// artifact to fetch), with their closed enumerations and the fixed table of runtimes that
// can serve each weight format.
//
// These records are read strictly: anything that does not match the shape is unreadable as a
// whole and the reader answers none, without saying why (the model entry reader treats an
// unreadable record as absent). The numeric order of every enumeration is part of the
// contract: other areas compare runtimes and formats by position. Plain values; safe to
// share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::published_config {

enum class RegistryKind : std::uint8_t { HuggingFace, OllamaLibrary, ModelScope, DirectUrl, Bundled, None };

enum class WeightFormat : std::uint8_t { Safetensors, Gguf, Gptq, Awq, Exl2, Exl3, Mlx, Onnx, TensorRtEngine, Remote };

enum class RuntimeKind : std::uint8_t {
  LlamaCpp,
  OnnxRuntime,
  Vllm,
  Sglang,
  ExLlamaV2,
  ExLlamaV3,
  Mlx,
  TensorRtLlm,
  Transformers,
  Ollama,
  CloudServerless,
  ExternalCli,
  PlatformFunded,
};

enum class ModelProvider : std::uint8_t {
  OpenAi,
  Anthropic,
  Google,
  Groq,
  Mistral,
  Together,
  Fireworks,
  DeepInfra,
  OpenRouter,
  Bedrock,
  Vertex,
  SelfHosted,
  CorvaneFunded,
  Custom,
  LocalRuntime,
};

enum class ModelArtifactKind : std::uint8_t { Ollama, Gguf, Onnx, Safetensors, Gptq, Awq, Exl2, Exl3, Mlx, TensorRt };

// Wire names: the exact lower-case texts that stand for each value in JSON.
std::string_view wire_name(RegistryKind value);
std::string_view wire_name(WeightFormat value);
std::string_view wire_name(RuntimeKind value);
std::string_view wire_name(ModelProvider value);
std::string_view wire_name(ModelArtifactKind value);
// The variant name used in host checks, e.g. "LlamaCpp", "TensorRtLlm".
std::string_view variant_name(RuntimeKind value);
// The display name error texts show, e.g. "HuggingFace", "OllamaLibrary", "None".
std::string_view variant_name(RegistryKind value);

// Each reader accepts a string holding a wire name, or an object whose one member is named
// by a wire name and holds null; anything else is none.
std::optional<RegistryKind> read_registry_kind(const json::Value& value);
std::optional<WeightFormat> read_weight_format(const json::Value& value);
std::optional<RuntimeKind> read_runtime_kind(const json::Value& value);
std::optional<ModelProvider> read_model_provider(const json::Value& value);
std::optional<ModelArtifactKind> read_artifact_kind(const json::Value& value);

// The revision of a model: pinned or tagged (with a text), or the latest.
struct ModelVersion {
  enum class Kind : std::uint8_t { Pinned, Tag, Latest };
  Kind kind = Kind::Latest;
  std::string value;  // empty for Latest

  static ModelVersion latest() { return {}; }
  static ModelVersion pinned(std::string text) { return {Kind::Pinned, std::move(text)}; }
  static ModelVersion tag(std::string text) { return {Kind::Tag, std::move(text)}; }

  bool operator==(const ModelVersion&) const = default;
};

std::optional<ModelVersion> read_model_version(const json::Value& value);

// The catalogue reference of a model entry (not the daemon protocol's model selector).
struct ModelSpec {
  RegistryKind registry = RegistryKind::HuggingFace;
  std::string repo;
  WeightFormat format = WeightFormat::Gguf;
  std::optional<std::string> quant;
  ModelVersion version;
  RuntimeKind runtime = RuntimeKind::LlamaCpp;
  ModelProvider provider = ModelProvider::LocalRuntime;
  std::optional<std::string> endpoint;
  std::optional<std::string> credential;

  bool operator==(const ModelSpec&) const = default;
};

std::optional<ModelSpec> read_model_spec(const json::Value& value);

// The artifact behind a model entry.
struct ModelSource {
  ModelArtifactKind kind = ModelArtifactKind::Gguf;
  std::string ref;
  std::optional<std::string> ollama_url;
  std::optional<std::string> digest;
  double approx_size_gb = 0.0;
  RegistryKind registry = RegistryKind::HuggingFace;
  ModelVersion revision;
  std::optional<std::string> credential;

  bool operator==(const ModelSource&) const = default;
};

std::optional<ModelSource> read_model_source(const json::Value& value);

// The runtimes that can serve `format`, in the table's order.
const std::vector<RuntimeKind>& runtimes_for_format(WeightFormat format);
// True when the model spec's runtime is listed for its format.
bool is_usable_spec(const ModelSpec& spec);

}  // namespace corvane::published_config
