/*
 * Turns a registry kind into the one fetcher object the process shares for it, and words two
 * refusals that several fetchers have in common. Four of the fetchers live in function-local
 * statics; the hub's comes from its own accessor.
 */
#include "model/registry/model_fetcher.h"

#include <fmt/format.h>

#include "model/registry/bundled_fetcher.h"
#include "model/registry/direct_url_fetcher.h"
#include "model/registry/hf_hub.h"
#include "model/registry/modelscope.h"
#include "model/registry/ollama_fetcher.h"

namespace corvane::model::registry {

// The first call builds all four statics, whichever kind it asks for; the language makes that
// initialisation happen once even when threads race. Callers borrow the pointer and must not
// delete it.
ModelFetcher* model_fetcher_for(published_config::RegistryKind registry) {
  using published_config::RegistryKind;
  // The stateless fetchers are built on first use, like the hub's, and never destroyed:
  // resolutions may still run while the process exits.
  static auto* ollama = new OllamaFetcher();
  static auto* modelscope = new ModelScopeFetcher();
  static auto* direct_url = new DirectUrlFetcher();
  static auto* bundled = new BundledFetcher();
  switch (registry) {
    case RegistryKind::HuggingFace: return &shared_hub_fetcher();
    case RegistryKind::OllamaLibrary: return ollama;
    case RegistryKind::ModelScope: return modelscope;
    case RegistryKind::DirectUrl: return direct_url;
    case RegistryKind::Bundled: return bundled;
    case RegistryKind::None: break;
  }
  // Reached for `None`, and for a value outside the enumeration, so callers must test for null
  // before using the result.
  return nullptr;
}

RegistryError remote_format_refusal(published_config::RegistryKind registry) {
  return RegistryError::cannot_fetch(
      registry, "a Remote-format spec is served by an endpoint \xe2\x80\x94 nothing to fetch");
}

RegistryError plan_refusal(std::string_view repo, std::string_view refusal) {
  return RegistryError::no_valid_file_set(fmt::format("repo '{}': {}", repo, refusal));
}

}  // namespace corvane::model::registry
