#pragma once
// The model hub client: pins a moving reference (a branch or tag) to an immutable commit
// through the revision API, and lists a repository's files at a commit through the tree API.
// The registry fetches weights only at a revision that can no longer move, and only files
// it has seen listed. As the hub's `ModelFetcher` it resolves a spec to the plan of files to
// download at the pinned commit.
//
// A `HubFetcher` owns a revision cache from (hub origin, repository id, ref text) to commit
// id, guarded by its mutex and held only for one lookup or one insert, never across a
// request. Successes are cached for the fetcher's life; failures and pinned versions never
// are. Two callers that miss on the same key both ask the hub; the later answer stays. The
// process shares one fetcher (`shared_hub_fetcher`), built on first use and never destroyed.
// Every member may be called from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/registry/model_fetcher.h"
#include "model/registry/registry_error.h"
#include "model/registry/registry_replies.h"
#include "published_config/model_spec.h"

namespace corvane::model::registry {

class HubFetcher final : public ModelFetcher {
 public:
  published_config::RegistryKind kind() const override { return published_config::RegistryKind::HuggingFace; }

  // `CannotFetch` for a remote format, `NoValidFileSet` for a reference that names no
  // repository or a repository the plan refuses; the model spec's credential resolved before any
  // request; the revision pinned, the files listed at that commit and planned (the
  // reference's path, when it has one, is the file to fetch).
  RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec& spec, std::stop_token stop) override;

  // The plan at `revision` as given: no remote-format or empty-repository test.
  RegistryResult<FetchPlan> fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                  std::stop_token stop) override;

  // A pinned version is returned as it is, without a request. Otherwise the ref text (the
  // tag, or "main") is looked up in the cache, else asked of the revision API.
  // `RevisionUnresolved` (repo, ref text, cause) when the request or its reply fails.
  RegistryResult<std::string> resolve_revision(std::string_view repo, const published_config::ModelVersion& version,
                                               const std::optional<std::string>& token, std::stop_token stop = {});

  // The paths of the entries of type "file" at `revision` (a commit id), in the order the
  // tree API lists them; an empty listing is no error here. `TreeUnavailable` otherwise.
  RegistryResult<std::vector<std::string>> list_files(std::string_view repo, std::string_view revision,
                                                      const std::optional<std::string>& token,
                                                      std::stop_token stop = {});
  // The sizes the same listing gives, by path (files whose entry gives none are left out).
  RegistryResult<ListedSizes> list_file_sizes(std::string_view repo, std::string_view revision,
                                              const std::optional<std::string>& token, std::stop_token stop = {});

 private:
  // The entries of type "file", in the order listed.
  RegistryResult<std::vector<TreeEntry>> list_entries(std::string_view repo, std::string_view revision,
                                                      const std::optional<std::string>& token, std::stop_token stop);

  using CacheKey = std::tuple<std::string, std::string, std::string>;  // origin, repo, ref

  std::mutex mutex_;
  std::map<CacheKey, std::string> revisions_;  // guarded by mutex_
};

HubFetcher& shared_hub_fetcher();

// The shared fetcher's operations.
RegistryResult<std::string> resolve_hub_revision(std::string_view repo, const published_config::ModelVersion& version,
                                                 const std::optional<std::string>& token, std::stop_token stop = {});
RegistryResult<std::vector<std::string>> list_hub_files(std::string_view repo, std::string_view revision,
                                                        const std::optional<std::string>& token,
                                                        std::stop_token stop = {});
RegistryResult<ListedSizes> list_hub_file_sizes(std::string_view repo, std::string_view revision,
                                                const std::optional<std::string>& token, std::stop_token stop = {});

}  // namespace corvane::model::registry
