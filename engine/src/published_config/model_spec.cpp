#include "published_config/model_spec.h"

#include <array>
#include <functional>

#include "core/json.h"

namespace corvane::published_config {
namespace {

constexpr std::array<std::string_view, 6> kRegistryNames = {"hugging-face", "ollama-library", "model-scope",
                                                            "direct-url",   "bundled",        "none"};
constexpr std::array<std::string_view, 10> kFormatNames = {"safetensors", "gguf", "gptq", "awq",  "exl2",
                                                           "exl3",        "mlx",  "onnx", "tensor-rt-engine",
                                                           "remote"};
constexpr std::array<std::string_view, 13> kRuntimeNames = {
    "llama-cpp", "onnx-runtime",  "vllm",         "sglang", "ex-llama-v2",      "ex-llama-v3",    "mlx",
    "tensor-rt-llm", "transformers", "ollama", "cloud-serverless", "external-cli", "platform-funded"};
constexpr std::array<std::string_view, 6> kRegistryVariants = {"HuggingFace", "OllamaLibrary", "ModelScope",
                                                               "DirectUrl",   "Bundled",       "None"};
constexpr std::array<std::string_view, 13> kRuntimeVariants = {
    "LlamaCpp",    "OnnxRuntime",  "Vllm",   "Sglang",          "ExLlamaV2",   "ExLlamaV3",     "Mlx",
    "TensorRtLlm", "Transformers", "Ollama", "CloudServerless", "ExternalCli", "PlatformFunded"};
constexpr std::array<std::string_view, 15> kProviderNames = {
    "open-ai",     "anthropic", "google", "groq",        "mistral",        "together", "fireworks",    "deep-infra",
    "open-router", "bedrock",   "vertex", "self-hosted", "corvane-funded", "custom",   "local-runtime"};
constexpr std::array<std::string_view, 10> kArtifactNames = {"ollama", "gguf", "onnx", "safetensors", "gptq",
                                                             "awq",    "exl2", "exl3", "mlx",         "tensorrt"};

template <typename Enum, size_t N>
std::optional<Enum> enum_from_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// A unit variant is written as its name, or as a one-member object {"name": null}.
template <typename Enum, size_t N>
std::optional<Enum> read_enum(const std::array<std::string_view, N>& names, const json::Value& value) {
  if (value.is_string()) return enum_from_name<Enum>(names, value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return enum_from_name<Enum>(names, value.begin().key());
  }
  return std::nullopt;
}

// Reads records given as an object (members by name) or an array (members by position).
// `required` is the number of leading members that must be present in the array form.
class RecordReader {
 public:
  RecordReader(const json::Value& value, std::vector<std::string_view> names, size_t required)
      : value_(value), names_(std::move(names)), required_(required) {}

  bool shape_ok() const {
    if (value_.is_object()) return true;
    if (!value_.is_array()) return false;
    return value_.size() >= required_ && value_.size() <= names_.size();
  }

  // The member at `index`, or nullptr when absent.
  const json::Value* member(size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(std::string(names_[index]));
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const json::Value& value_;
  std::vector<std::string_view> names_;
  size_t required_;
};

// An optional text: absent or null is none; a string is the text; anything else unreadable.
bool read_optional_text(const json::Value* member, std::optional<std::string>& out) {
  if (!member || member->is_null()) return true;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

bool read_required_text(const json::Value* member, std::string& out) {
  if (!member || !member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

template <typename T, typename Reader>
bool read_required(const json::Value* member, Reader reader, T& out) {
  if (!member) return false;
  auto read = reader(*member);
  if (!read) return false;
  out = std::move(*read);
  return true;
}

// A member with a default: absent keeps it; null or a wrong value is unreadable.
template <typename T, typename Reader>
bool read_defaulted(const json::Value* member, Reader reader, T& out) {
  if (!member) return true;
  return read_required(member, reader, out);
}

}  // namespace

std::string_view wire_name(RegistryKind value) { return kRegistryNames[static_cast<size_t>(value)]; }
std::string_view wire_name(WeightFormat value) { return kFormatNames[static_cast<size_t>(value)]; }
std::string_view wire_name(RuntimeKind value) { return kRuntimeNames[static_cast<size_t>(value)]; }
std::string_view wire_name(ModelProvider value) { return kProviderNames[static_cast<size_t>(value)]; }
std::string_view wire_name(ModelArtifactKind value) { return kArtifactNames[static_cast<size_t>(value)]; }
std::string_view variant_name(RuntimeKind value) { return kRuntimeVariants[static_cast<size_t>(value)]; }
std::string_view variant_name(RegistryKind value) { return kRegistryVariants[static_cast<size_t>(value)]; }

std::optional<RegistryKind> read_registry_kind(const json::Value& value) {
  return read_enum<RegistryKind>(kRegistryNames, value);
}
std::optional<WeightFormat> read_weight_format(const json::Value& value) {
  return read_enum<WeightFormat>(kFormatNames, value);
}
std::optional<RuntimeKind> read_runtime_kind(const json::Value& value) {
  return read_enum<RuntimeKind>(kRuntimeNames, value);
}
std::optional<ModelProvider> read_model_provider(const json::Value& value) {
  return read_enum<ModelProvider>(kProviderNames, value);
}
std::optional<ModelArtifactKind> read_artifact_kind(const json::Value& value) {
  return read_enum<ModelArtifactKind>(kArtifactNames, value);
}

std::optional<ModelVersion> read_model_version(const json::Value& value) {
  const json::Value* kind = nullptr;
  const json::Value* text = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("kind"); it != value.end()) kind = &*it;
    if (auto it = value.find("value"); it != value.end()) text = &*it;
  } else if (value.is_array() && value.size() == 2) {
    kind = &value[0];
    text = &value[1];
  } else {
    return std::nullopt;
  }
  if (!kind || !kind->is_string()) return std::nullopt;
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "latest") {
    if (text && !text->is_null()) return std::nullopt;
    return ModelVersion::latest();
  }
  if (name != "pinned" && name != "tag") return std::nullopt;
  if (!text || !text->is_string()) return std::nullopt;
  return ModelVersion{name == "pinned" ? ModelVersion::Kind::Pinned : ModelVersion::Kind::Tag,
                      text->get<std::string>()};
}

std::optional<ModelSpec> read_model_spec(const json::Value& value) {
  RecordReader record(value, {"registry", "repo", "format", "quant", "version", "runtime", "provider", "endpoint",
                              "credential"},
                      7);
  if (!record.shape_ok()) return std::nullopt;
  ModelSpec spec;
  bool ok = read_required(record.member(0), read_registry_kind, spec.registry) &&
            read_required_text(record.member(1), spec.repo) &&
            read_required(record.member(2), read_weight_format, spec.format) &&
            read_optional_text(record.member(3), spec.quant) &&
            read_required(record.member(4), read_model_version, spec.version) &&
            read_required(record.member(5), read_runtime_kind, spec.runtime) &&
            read_required(record.member(6), read_model_provider, spec.provider) &&
            read_optional_text(record.member(7), spec.endpoint) &&
            read_optional_text(record.member(8), spec.credential);
  if (!ok) return std::nullopt;
  return spec;
}

std::optional<ModelSource> read_model_source(const json::Value& value) {
  RecordReader record(value, {"kind", "ref", "ollamaUrl", "digest", "approxSizeGb", "registry", "revision",
                              "credential"},
                      2);
  if (!record.shape_ok()) return std::nullopt;
  auto read_number = [](const json::Value& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };
  ModelSource source;
  bool ok = read_required(record.member(0), read_artifact_kind, source.kind) &&
            read_required_text(record.member(1), source.ref) &&
            read_optional_text(record.member(2), source.ollama_url) &&
            read_optional_text(record.member(3), source.digest) &&
            read_defaulted(record.member(4), read_number, source.approx_size_gb) &&
            read_defaulted(record.member(5), read_registry_kind, source.registry) &&
            read_defaulted(record.member(6), read_model_version, source.revision) &&
            read_optional_text(record.member(7), source.credential);
  if (!ok) return std::nullopt;
  return source;
}

const std::vector<RuntimeKind>& runtimes_for_format(WeightFormat format) {
  using R = RuntimeKind;
  static const std::array<std::vector<RuntimeKind>, 10> table = {{
      {R::Vllm, R::Sglang, R::TensorRtLlm, R::Transformers, R::Mlx},                // safetensors
      {R::LlamaCpp, R::Ollama, R::Vllm},                                             // gguf
      {R::Vllm, R::TensorRtLlm, R::Transformers, R::ExLlamaV2},                      // gptq
      {R::Vllm, R::TensorRtLlm, R::Transformers},                                    // awq
      {R::ExLlamaV2, R::ExLlamaV3},                                                  // exl2
      {R::ExLlamaV2, R::ExLlamaV3},                                                  // exl3
      {R::Mlx},                                                                      // mlx
      {R::OnnxRuntime},                                                              // onnx
      {R::TensorRtLlm},                                                              // tensor-rt-engine
      {R::CloudServerless, R::Ollama, R::ExternalCli, R::PlatformFunded},            // remote
  }};
  return table[static_cast<size_t>(format)];
}

bool is_usable_spec(const ModelSpec& spec) {
  for (RuntimeKind runtime : runtimes_for_format(spec.format)) {
    if (runtime == spec.runtime) return true;
  }
  return false;
}

}  // namespace corvane::published_config
