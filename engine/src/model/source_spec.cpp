/*
 * Turns a source into a spec along one of two paths: Ollama sources get fixed values, while the
 * others derive the format from the kind, the runtime from the format and the registry from the
 * reference. The revision, endpoint and credential are then carried over alike for both.
 */
#include "model/source_spec.h"

#include <string>

#include "core/unicode_text.h"
#include "net_guard/url.h"

namespace corvane::model {
namespace {

using published_config::ModelArtifactKind;
using published_config::RegistryKind;
using published_config::WeightFormat;

WeightFormat format_of(ModelArtifactKind kind) {
  switch (kind) {
    case ModelArtifactKind::Ollama:
    case ModelArtifactKind::Gguf: return WeightFormat::Gguf;
    case ModelArtifactKind::Onnx: return WeightFormat::Onnx;
    case ModelArtifactKind::Safetensors: return WeightFormat::Safetensors;
    case ModelArtifactKind::Gptq: return WeightFormat::Gptq;
    case ModelArtifactKind::Awq: return WeightFormat::Awq;
    case ModelArtifactKind::Exl2: return WeightFormat::Exl2;
    case ModelArtifactKind::Exl3: return WeightFormat::Exl3;
    case ModelArtifactKind::Mlx: return WeightFormat::Mlx;
    case ModelArtifactKind::TensorRt: return WeightFormat::TensorRtEngine;
  }
  // Reached only by a value that is no enumerator; the switch has no default, so compilers can
  // warn about a newly added kind.
  return WeightFormat::Gguf;
}

// A web URL whose host is not the model hub's: fetched as it is, not through the hub.
bool is_off_hub_url(std::string_view ref) { return net_guard::is_web_url(ref) && !model_hub_path(ref); }

}  // namespace

std::optional<std::string_view> model_hub_path(std::string_view url) {
  const auto rest = net_guard::after_web_scheme(url);
  // The slash must follow the host directly, so a longer host name with the same beginning, or the
  // host with a port, gives none. The comparison is case-sensitive.
  if (!rest || !rest->starts_with(kModelHubHost) || !rest->substr(kModelHubHost.size()).starts_with("/")) {
    return std::nullopt;
  }
  return rest->substr(kModelHubHost.size() + 1);
}

published_config::ModelSpec model_spec_from_source(const published_config::ModelSource& source) {
  published_config::ModelSpec spec;
  spec.repo = std::string(trim_unicode(source.ref));
  if (source.kind == ModelArtifactKind::Ollama) {
    spec.registry = RegistryKind::OllamaLibrary;
    spec.format = WeightFormat::Gguf;
    spec.runtime = published_config::RuntimeKind::Ollama;
  } else {
    spec.format = format_of(source.kind);
    // The first runtime listed for the format is the default, so the order of that list matters
    // and it must not be empty.
    spec.runtime = published_config::runtimes_for_format(spec.format).front();
    // Tests the trimmed text, so blanks around a URL cannot affect the choice.
    spec.registry = is_off_hub_url(spec.repo) ? RegistryKind::DirectUrl : source.registry;
  }
  spec.version = source.revision;
  spec.provider = published_config::ModelProvider::LocalRuntime;
  spec.endpoint = source.ollama_url;
  spec.credential = source.credential;
  return spec;
}

}  // namespace corvane::model
