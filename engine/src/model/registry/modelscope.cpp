/*
 * Turns a model spec into a download plan for a ModelScope repository: one GET for the file list,
 * a parse of the reply, then a choice of files by format and quant. `resolve` and `fetch` both go
 * through `plan_listing`, which gets the credential, then the listing, then the plan, and stops at
 * the first step that fails. `resolve` also checks the spec, picks the revision text and adds the
 * base URL and directory name; `fetch` takes the revision from its caller and gives back the plan
 * alone.
 */
#include "model/registry/modelscope.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "model/registry/credential.h"
#include "model/registry/hub_urls.h"
#include "model/registry/registry_http.h"
#include "model/registry/registry_replies.h"
#include "model/store_layout.h"
#include "net/http_status.h"

namespace corvane::model::registry {

RegistryResult<std::vector<std::string>> list_modelscope_files(std::string_view repo, std::string_view revision,
                                                               const std::optional<std::string>& token,
                                                               std::stop_token stop) {
  auto response = registry_get(modelscope_files_api_url(repo, revision), token, std::move(stop));
  if (!response) {
    return tl::unexpected(RegistryError::http(fmt::format("files {}@{}: {}", repo, revision, response.error().message()),
                                              response.error().cause()));
  }
  // A response with a bad status still counts as a success of `registry_get`, so the status has to
  // be checked before the body is read as a listing.
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(RegistryError::tree_unavailable(std::string(repo), std::string(revision),
                                                          fmt::format("HTTP {}", net::http_status_text(response->status))));
  }
  auto files = parse_files_listing(response->body);
  if (!files) {
    return tl::unexpected(
        RegistryError::tree_unavailable(std::string(repo), std::string(revision), files.error().message()));
  }
  return std::move(*files);
}

namespace {

// The plan of the repository's files at `revision`; a refusal names `label`.
RegistryResult<FetchPlan> plan_listing(const published_config::ModelSpec& spec, std::string_view repo,
                                       std::string_view label, std::string_view revision, std::stop_token stop) {
  // Resolved first, so a credential that cannot be had ends the call before any request is sent.
  auto token = resolve_optional_credential(spec.credential);
  if (!token) return tl::unexpected(token.error());
  auto files = list_modelscope_files(repo, revision, *token, std::move(stop));
  if (!files) return tl::unexpected(files.error());
  auto plan = plan_fetch_files(spec.format, spec.quant, std::nullopt, *files);
  if (!plan) return tl::unexpected(plan_refusal(label, plan.error()));
  return std::move(*plan);
}

// Counts the pieces between slashes and skips empty ones. Without a further slash `find` gives
// npos, which `min` caps at the size; `start` then becomes size + 1 and the loop ends. "a//b"
// counts 2, "owner/" counts 1 and an empty text 0.
size_t non_empty_pieces(std::string_view text) {
  size_t count = 0;
  for (size_t start = 0; start <= text.size();) {
    const size_t slash = std::min(text.find('/', start), text.size());
    if (slash > start) ++count;
    start = slash + 1;
  }
  return count;
}

}  // namespace

RegistryResult<ResolvedFetch> ModelScopeFetcher::resolve(const published_config::ModelSpec& spec,
                                                         std::stop_token stop) {
  if (spec.format == published_config::WeightFormat::Remote) return tl::unexpected(remote_format_refusal(kind()));
  const std::string repo(trim_unicode(spec.repo));
  // Refused here without a request. Only the lower bound is checked, so "a/b/c" goes on to the
  // listing.
  if (non_empty_pieces(repo) < 2) {
    return tl::unexpected(RegistryError::no_valid_file_set(
        fmt::format("'{}' is not a ModelScope repo ref \xe2\x80\x94 use '<owner>/<repo>'", repo)));
  }
  // ModelScope's default branch; other revisions are used as written, unpinned.
  const std::string revision =
      spec.version.kind == published_config::ModelVersion::Kind::Latest ? "master" : spec.version.value;
  auto plan = plan_listing(spec, repo, repo, revision, std::move(stop));
  if (!plan) return tl::unexpected(plan.error());
  // The result carries the credential as the spec states it, not the token that `plan_listing`
  // resolved for its own request.
  return ResolvedFetch{ResolvedFetch::HubPlan{.resolve_base = modelscope_resolve_base(repo, revision),
                                              .revision = revision,
                                              .plan = std::move(*plan),
                                              .repo_dir = repo_dir_name(spec.format, repo),
                                              .credential = spec.credential}};
}

RegistryResult<FetchPlan> ModelScopeFetcher::fetch(const published_config::ModelSpec& spec, std::string_view revision,
                                                   std::stop_token stop) {
  // `spec.version` plays no part here: the listing is read at `revision` as given. The request
  // uses the trimmed repo, while a plan refusal shows the repo as the spec writes it.
  return plan_listing(spec, trim_unicode(spec.repo), spec.repo, revision, std::move(stop));
}

}  // namespace corvane::model::registry
