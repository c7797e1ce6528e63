#pragma once
// A registry's client: resolves a `ModelSpec` into what must be downloaded, and lists what to
// fetch at a revision the caller already holds. One implementation per registry: the model
// hub (`HubFetcher`, which pins moving refs to commits and keeps the process's revision
// cache), ModelScope, the Ollama library, direct URLs and the models built into the engine.
// `model_fetcher_for` is the table callers pick from by the model spec's registry.
//
// Every implementation is safe to share between threads; requests honour the stop token and
// never write a file. A missing credential variable stops a resolution before any request.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "model/registry/fetch_plan.h"
#include "model/registry/registry_error.h"
#include "published_config/model_spec.h"

namespace corvane::model::registry {

struct ResolvedFetch {
  // A repository at a revision that no longer moves: download each planned file from
  // "{resolve_base}/{path}?download=true" into `repo_dir`.
  struct HubPlan {
    std::string resolve_base;
    std::string revision;  // the pinned commit on the model hub; the revision text on ModelScope
    FetchPlan plan;
    std::string repo_dir;                   // `repo_dir_name` of the model spec's format and repository
    std::optional<std::string> credential;  // the model spec's reference (never the token itself)
    // The size the hub's listing gives for each listed path; empty for ModelScope.
    ListedSizes listed_sizes = {};

    bool operator==(const HubPlan&) const = default;
  };
  // Pulled by an Ollama server.
  struct Ollama {
    std::string name;  // the model spec's reference, trimmed
    std::string endpoint;

    bool operator==(const Ollama&) const = default;
  };
  // One file at a URL. The fetcher knows no digest: a source's expected digest is the
  // caller's to check.
  struct DirectUrl {
    std::string url;
    std::string file_name;
    std::optional<std::string> digest;

    bool operator==(const DirectUrl&) const = default;
  };
  // Built into the engine: nothing to fetch.
  struct Bundled {
    bool operator==(const Bundled&) const = default;
  };

  std::variant<HubPlan, Ollama, DirectUrl, Bundled> value;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ResolvedFetch&) const = default;
};

class ModelFetcher {
 public:
  virtual ~ModelFetcher() = default;

  // The registry this fetcher serves.
  virtual published_config::RegistryKind kind() const = 0;

  // What the model spec names, ready to download.
  virtual RegistryResult<ResolvedFetch> resolve(const published_config::ModelSpec& spec, std::stop_token stop) = 0;

  // The files to download at `revision`, in order (no pinning: the revision is used as given).
  virtual RegistryResult<FetchPlan> fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                          std::stop_token stop) = 0;
};

// The fetcher whose kind is `registry`, shared for the process's life; none for
// `RegistryKind::None` (a remote endpoint has no weights to fetch).
ModelFetcher* model_fetcher_for(published_config::RegistryKind registry);

// The refusal of a spec whose format is remote, shared by the hub and ModelScope:
// "registry {} cannot fetch: a Remote-format spec is served by an endpoint — nothing to fetch".
RegistryError remote_format_refusal(published_config::RegistryKind registry);

// Wraps a fetch plan's refusal of `repo`: "no valid file set: repo '{repo}': {refusal}".
RegistryError plan_refusal(std::string_view repo, std::string_view refusal);

}  // namespace corvane::model::registry
