#pragma once
// The `ModelFetcher` of the models built into the engine: there is nothing to download, so
// resolving gives `Bundled` and listing the empty plan. Stateless; safe from any thread.

#include "model/registry/model_fetcher.h"

namespace corvane::model::registry {

class BundledFetcher final : public ModelFetcher {
 public:
  published_config::RegistryKind kind() const override { return published_config::RegistryKind::Bundled; }
  RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec&, std::stop_token) override {
    return ResolvedFetch{ResolvedFetch::Bundled{}};
  }
  RegistryResult<FetchPlan> fetch(const published_config::ModelSpec&, std::string_view, std::stop_token) override {
    return FetchPlan{};
  }
};

}  // namespace corvane::model::registry
