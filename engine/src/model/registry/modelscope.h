#pragma once
// The ModelScope client: lists a repository's files at a revision through ModelScope's files
// API, under the same request rules as every registry request (`registry_http`), and, as
// ModelScope's `ModelFetcher`, plans a spec's download at its revision text ("master" for the
// latest: ModelScope revisions are not pinned). Stateless; safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/registry/model_fetcher.h"
#include "model/registry/registry_error.h"

namespace corvane::model::registry {

// The repository-relative paths of the entries whose "Type" is not "tree", in order.
// `Http` "files {repo}@{revision}: {client error}" when no reply arrives; `TreeUnavailable`
// with "HTTP {status}" for a status outside 2xx (401 and 403 included), or with the reader's
// cause ("files-API response lists no files", "unexpected files-API shape: …").
RegistryResult<std::vector<std::string>> list_modelscope_files(std::string_view repo, std::string_view revision,
                                                               const std::optional<std::string>& token,
                                                               std::stop_token stop = {});

class ModelScopeFetcher final : public ModelFetcher {
 public:
  published_config::RegistryKind kind() const override { return published_config::RegistryKind::ModelScope; }

  // `CannotFetch` for a remote format; `NoValidFileSet` for a reference of fewer than two
  // non-empty "/"-separated pieces or a repository the plan refuses; the credential resolved
  // before the listing.
  RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec& spec, std::stop_token stop) override;
  RegistryResult<FetchPlan> fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                  std::stop_token stop) override;
};

}  // namespace corvane::model::registry
