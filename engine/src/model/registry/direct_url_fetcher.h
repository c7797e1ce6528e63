#pragma once
// The `ModelFetcher` of a model given by a plain http(s) URL: the URL names one file, which is
// fetched as it is; nothing is requested while resolving or listing. Stateless; safe from any
// thread.

#include "model/registry/model_fetcher.h"

namespace corvane::model::registry {

class DirectUrlFetcher final : public ModelFetcher {
 public:
  published_config::RegistryKind kind() const override { return published_config::RegistryKind::DirectUrl; }

  // The trimmed reference and its file name (`url_file_name`); `CannotFetch` "'{}' is not an
  // http(s) URL" for anything but an "https://" or "http://" reference.
  RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec& spec, std::stop_token stop) override;

  // The URL's file, required; the revision is not used.
  RegistryResult<FetchPlan> fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                  std::stop_token stop) override;
};

}  // namespace corvane::model::registry
