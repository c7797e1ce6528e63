/*
 * Resolves a model spec against the Hub in a fixed chain: parse the reference, read the token,
 * turn the version into a commit, list the files at that commit, then plan the download. Each step
 * returns its error at once, so later requests are not made. Commits found for unpinned versions
 * are cached under a mutex, whereas listings are requested anew each time. The free functions at
 * the end go through one shared fetcher and so share its cache.
 */
#include "model/registry/hf_hub.h"

#include <fmt/format.h>

#include "model/registry/credential.h"
#include "model/registry/hub_urls.h"
#include "model/registry/model_references.h"
#include "model/registry/registry_http.h"
#include "model/registry/registry_origins.h"
#include "model/registry/registry_replies.h"
#include "model/store_layout.h"

namespace corvane::model::registry {
namespace {

std::vector<std::string> paths_of(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  // The hub's order is kept, because the planner takes the first match and downloads in this
  // order.
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

ListedSizes sizes_of(const std::vector<TreeEntry>& entries) {
  ListedSizes sizes;
  for (const auto& entry : entries) {
    // An entry without a size is left out, so a lookup can tell "unknown" from a real size of 0.
    if (entry.size) sizes[entry.path] = *entry.size;
  }
  return sizes;
}

}  // namespace

RegistryResult<std::string> HubFetcher::resolve_revision(std::string_view repo,
                                                         const published_config::ModelVersion& version,
                                                         const std::optional<std::string>& token,
                                                         std::stop_token stop) {
  // A pinned version is taken as it stands, with neither a request nor a cache entry.
  if (version.kind == published_config::ModelVersion::Kind::Pinned) return version.value;
  const std::string ref = revision_ref_name(version);
  // The origin is part of the key so that a test hub never answers from another's entries.
  CacheKey key{hub_base(), std::string(repo), ref};
  {
    // The lock covers the lookup only and is released before the request, so a slow reply does not
    // block other repositories. Two threads that miss together both ask, and the later one
    // overwrites the entry.
    std::lock_guard lock(mutex_);
    if (auto hit = revisions_.find(key); hit != revisions_.end()) return hit->second;
  }
  auto body = hub_get(hub_revision_api_url(repo, ref), repo, token, std::move(stop));
  // Failures return before the cache is written, so the next call asks the hub again.
  if (!body) return tl::unexpected(RegistryError::revision_unresolved(std::string(repo), ref, body.error()));
  auto sha = parse_revision_info(*body);
  if (!sha) return tl::unexpected(RegistryError::revision_unresolved(std::string(repo), ref, sha.error().message()));
  std::lock_guard lock(mutex_);
  // Later calls with the same origin, repository and ref get this commit without a request, even
  // if the branch has moved on the hub since.
  revisions_[std::move(key)] = *sha;
  return std::move(*sha);
}

RegistryResult<std::vector<TreeEntry>> HubFetcher::list_entries(std::string_view repo, std::string_view revision,
                                                                const std::optional<std::string>& token,
                                                                std::stop_token stop) {
  auto body = hub_get(hub_tree_api_url(repo, revision), repo, token, std::move(stop));
  if (!body) {
    return tl::unexpected(RegistryError::tree_unavailable(std::string(repo), std::string(revision), body.error()));
  }
  auto entries = parse_tree_listing(*body);
  if (!entries) {
    auto broken = RegistryError::tree_unavailable(std::string(repo), std::string(revision), entries.error().message());
    // Marks a reply that arrived but could not be parsed, as opposed to a request that failed
    // above.
    broken.broken_reply = true;
    return tl::unexpected(std::move(broken));
  }
  // Directories and other non-file entries go here, so the planner cannot choose one and the size
  // map holds files only.
  std::erase_if(*entries, [](const TreeEntry& entry) { return entry.type != "file"; });
  return std::move(*entries);
}

RegistryResult<std::vector<std::string>> HubFetcher::list_files(std::string_view repo, std::string_view revision,
                                                                const std::optional<std::string>& token,
                                                                std::stop_token stop) {
  auto entries = list_entries(repo, revision, token, std::move(stop));
  if (!entries) return tl::unexpected(entries.error());
  return paths_of(*entries);
}

RegistryResult<ListedSizes> HubFetcher::list_file_sizes(std::string_view repo, std::string_view revision,
                                                       const std::optional<std::string>& token,
                                                       std::stop_token stop) {
  auto entries = list_entries(repo, revision, token, std::move(stop));
  if (!entries) return tl::unexpected(entries.error());
  return sizes_of(*entries);
}

RegistryResult<ResolvedFetch> HubFetcher::resolve(const published_config::ModelSpec& spec, std::stop_token stop) {
  // Refused before the credential is read or anything is requested.
  if (spec.format == published_config::WeightFormat::Remote) return tl::unexpected(remote_format_refusal(kind()));
  const HubRepoRef ref = parse_hub_repo_ref(spec.repo);
  if (ref.repo.empty()) {
    return tl::unexpected(RegistryError::no_valid_file_set(
        fmt::format("'{}' is not a Hub repo ref \xe2\x80\x94 use '<owner>/<repo>[/<path>]'", spec.repo)));
  }
  auto token = resolve_optional_credential(spec.credential);
  if (!token) return tl::unexpected(token.error());
  // `stop` is copied here because the listing below needs it too. Everything after this line uses
  // the commit and not the branch name, so a push in between cannot mix files of two revisions.
  auto sha = resolve_revision(ref.repo, spec.version, *token, stop);
  if (!sha) return tl::unexpected(sha.error());
  auto entries = list_entries(ref.repo, *sha, *token, stop);
  if (!entries) return tl::unexpected(entries.error());
  // ref.path, the part of the reference after "<owner>/<repo>", serves as the file choice, which
  // only GGUF and ONNX plans read.
  auto plan = plan_fetch_files(spec.format, spec.quant, ref.path, paths_of(*entries));
  if (!plan) return tl::unexpected(plan_refusal(ref.repo, plan.error()));
  // Designated initialisers run in order, so the base URL reads `sha` before the next member moves
  // it away. Swapping the two would build the URL from a moved-from string.
  return ResolvedFetch{ResolvedFetch::HubPlan{.resolve_base = hub_resolve_base(ref.repo, *sha),
                                              .revision = std::move(*sha),
                                              .plan = std::move(*plan),
                                              .repo_dir = repo_dir_name(spec.format, ref.repo),
                                              .credential = spec.credential,
                                              .listed_sizes = sizes_of(*entries)}};
}

RegistryResult<FetchPlan> HubFetcher::fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                            std::stop_token stop) {
  // Plans at the revision the caller passes, without resolving spec.version, so a revision
  // obtained from resolve lists the same commit again.
  const HubRepoRef ref = parse_hub_repo_ref(spec.repo);
  auto token = resolve_optional_credential(spec.credential);
  if (!token) return tl::unexpected(token.error());
  auto files = list_files(ref.repo, revision, *token, std::move(stop));
  if (!files) return tl::unexpected(files.error());
  auto plan = plan_fetch_files(spec.format, spec.quant, ref.path, *files);
  if (!plan) return tl::unexpected(plan_refusal(ref.repo, plan.error()));
  return std::move(*plan);
}

HubFetcher& shared_hub_fetcher() {
  static auto* fetcher = new HubFetcher();  // never destroyed: callers may run while the process exits
  return *fetcher;
}

RegistryResult<std::string> resolve_hub_revision(std::string_view repo, const published_config::ModelVersion& version,
                                                 const std::optional<std::string>& token, std::stop_token stop) {
  // Going through the shared instance lets these callers and the fetcher's other users reuse each
  // other's resolved commits.
  return shared_hub_fetcher().resolve_revision(repo, version, token, std::move(stop));
}

RegistryResult<std::vector<std::string>> list_hub_files(std::string_view repo, std::string_view revision,
                                                        const std::optional<std::string>& token,
                                                        std::stop_token stop) {
  return shared_hub_fetcher().list_files(repo, revision, token, std::move(stop));
}

RegistryResult<ListedSizes> list_hub_file_sizes(std::string_view repo, std::string_view revision,
                                                const std::optional<std::string>& token, std::stop_token stop) {
  return shared_hub_fetcher().list_file_sizes(repo, revision, token, std::move(stop));
}

}  // namespace corvane::model::registry
