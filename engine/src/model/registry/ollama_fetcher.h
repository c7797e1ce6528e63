#pragma once
// The Ollama library's `ModelFetcher`. Resolving names the model and the Ollama server that
// pulls it (the model spec's endpoint, else the local server); nothing is requested. Listing reads
// the registry's manifest of the model's tag and plans one blob per layer: the provisioner
// pulls through a server and never uses that listing, which serves callers that want to know
// what a pull brings. Stateless; safe from any thread.

#include "model/registry/model_fetcher.h"

namespace corvane::model::registry {

class OllamaFetcher final : public ModelFetcher {
 public:
  published_config::RegistryKind kind() const override { return published_config::RegistryKind::OllamaLibrary; }

  // `CannotFetch` "an empty tag names nothing to pull" for a blank reference.
  RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec& spec, std::stop_token stop) override;

  // "blobs/{digest}" per manifest layer, in manifest order; required when the layer's media
  // type ends with ".model". The revision is not used: the tag comes from the reference.
  // `Http` "manifest {name}:{tag}: {client error}" or "manifest {name}:{tag} → HTTP {status}";
  // `NoValidFileSet` with the manifest reader's text.
  RegistryResult<FetchPlan> fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                  std::stop_token stop) override;
};

}  // namespace corvane::model::registry
