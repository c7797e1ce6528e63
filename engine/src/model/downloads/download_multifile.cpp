/*
 * Turns a multi-file registry source or an ONNX repository into files in the model store. Both
 * public downloads first refuse a source of the wrong kind, then resolve it to a plan and hand
 * that to `fetch_plan_files`, which works in plan order: credential, places, directory, then one
 * transfer per entry. The first entry that counts as a weight is special: it is checked, and its
 * name and digest become the result. The stop token is passed through resolution and transfers,
 * and errors travel up as plain texts.
 */
#include "model/downloads/download_multifile.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "model/builtin_role_models.h"
#include "model/downloads/download_path.h"
#include "model/downloads/file_digest.h"
#include "model/registry/credential.h"
#include "model/registry/hub_urls.h"
#include "model/registry/model_source.h"
#include "model/source_spec.h"
#include "model/store_layout.h"
#include "model/downloads/weight_file_check.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelSource;
using registry::ResolvedFetch;
using registry::ResolvedSource;

// The view returned points into the argument, so it lives only as long as the path it was cut
// from. "onnx/model.onnx" gives "model.onnx"; a path ending in a slash gives an empty name, which
// the place check then refuses.
std::string_view after_last_slash(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One planned file: where it lands (flat in the repository directory) and where it comes from.
struct PlannedTarget {
  // Also the last part of the path reported for the weight, and the name used in a rename error.
  std::string local_name;
  fs::path target;
  std::string url;
};

// Every entry's place, checked before anything is requested or created: the repository
// directory and each component of the planned path must be plain names, since both come from
// a registry's answer.
tl::expected<std::vector<PlannedTarget>, std::string> plan_targets(const ResolvedFetch::HubPlan& plan) {
  const fs::path models = models_dir();
  std::vector<PlannedTarget> targets;
  targets.reserve(plan.plan.size());
  for (const auto& entry : plan.plan) {
    const std::string_view path = entry.path;
    const std::string_view local_name = after_last_slash(path);
    // For "onnx/model.onnx" (15 characters, local name 10) this keeps the first 5, "onnx/". The
    // slash is cut off again when the directory is joined, so the checked place is
    // "{repo_dir}/onnx". A path such as "/x" leaves an empty last component there and is refused.
    const std::string_view inner_dir = path.substr(0, path.size() - local_name.size());
    std::string planned_dir = plan.repo_dir;
    if (!inner_dir.empty()) planned_dir = fmt::format("{}/{}", plan.repo_dir, inner_dir.substr(0, inner_dir.size() - 1));
    // This result is used only as a verdict. Without it a ".." in the inner directory would go
    // unnoticed, because the flat target below drops that directory.
    if (auto checked = confined_download_path(models, planned_dir, local_name); !checked) {
      return tl::unexpected(std::move(checked.error()));
    }
    auto target = confined_download_path(models, plan.repo_dir, local_name);
    if (!target) return tl::unexpected(std::move(target.error()));
    // The URL keeps the entry's full path, encoded, while the target keeps only its last part. One
    // target is added per entry, in order, because `fetch_plan_files` pairs the two lists by
    // index.
    targets.push_back({std::string(local_name), std::move(*target),
                       fmt::format("{}/{}?download=true", plan.resolve_base, registry::encode_path_segments(path))});
  }
  return targets;
}

// A file that cannot be hashed yields no digest instead of an error, so a finished download does
// not fail for it.
std::optional<std::string> digest_of(const fs::path& path) {
  auto digest = blake3_file_digest(path);
  return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

}  // namespace

tl::expected<ResolvedFetch, std::string> resolve_fetch_plan(const ModelSource& source, std::stop_token stop) {
  const auto spec = model_spec_from_source(source);
  registry::ModelFetcher* fetcher = registry::model_fetcher_for(spec.registry);
  // A null fetcher means the spec's registry has nothing to download from.
  if (fetcher == nullptr) {
    return tl::unexpected(std::string("a remote model is served by an endpoint \xe2\x80\x94 there are no weights to fetch"));
  }
  auto resolved = fetcher->resolve(spec, std::move(stop));
  if (!resolved) return tl::unexpected(resolved.error().text());
  return std::move(*resolved);
}

tl::expected<DownloadedFile, std::string> fetch_plan_files(const ResolvedFetch::HubPlan& plan,
                                                          const ModelSource& source, const DownloadProgress& progress,
                                                          std::stop_token stop) {
  // The credential and all targets are settled before the directory is created, so a refusal in
  // either leaves the store untouched.
  auto token = registry::resolve_optional_credential(source.credential);
  if (!token) return tl::unexpected(token.error().text());
  auto targets = plan_targets(plan);
  if (!targets) return tl::unexpected(std::move(targets.error()));
  const fs::path directory = models_dir() / plan.repo_dir;
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return tl::unexpected(fmt::format("create {}: {}", directory.string(), error.message()));

  // Set as soon as a weight entry is met, whereas `weight_name` is set only once that file is in
  // place. With two weight files A and B, A sets this flag, so B is fetched like a side file: no
  // check, no digest, and A stays the reported name.
  bool weight_chosen = false;
  std::optional<std::string> weight_name;
  std::optional<std::string> weight_digest;
  for (std::size_t i = 0; i < plan.plan.size(); ++i) {
    const auto& entry = plan.plan[i];
    const PlannedTarget& planned = (*targets)[i];
    const bool is_weight = !weight_chosen && is_weight_file_name(entry.path);
    weight_chosen = weight_chosen || is_weight;
    // Progress goes to the caller for the weight and for ONNX external data; other files get an
    // empty callback.
    const bool reports = is_weight || is_onnx_external_data(entry.path);
    TransferOptions options{.token = *token,
                            .model_size = approx_size_bytes(source.approx_size_gb),
                            .progress = reports ? progress : DownloadProgress{},
                            .digest = is_weight};
    if (auto listed = plan.listed_sizes.find(entry.path); listed != plan.listed_sizes.end()) {
      options.listed_size = listed->second;
    }
    // A weight already in place is checked as a fresh one is; side files are installed as
    // received either way.
    if (is_weight) {
      // The lambda holds `source` by reference, which is sound because the options last for one
      // pass of the loop and `source` outlives the call.
      options.check_existing = [&source](const fs::path& path) { return verify_downloaded_weight(source, path); };
    }
    // The token is copied, not moved, since later entries need it too.
    auto transfer = transfer_file(planned.url, planned.target, options, stop);
    if (!transfer) {
      // A side file the model runs without is fetched another time; a stop ends the whole plan.
      if (!entry.required && !stop.stop_requested()) continue;
      return tl::unexpected(std::move(transfer.error()));
    }
    // Nothing was transferred, so there is no partial file to check or rename. The weight's digest
    // has to be taken by reading the installed file.
    if (transfer->already_installed) {
      if (is_weight) {
        weight_name = planned.local_name;
        weight_digest = digest_of(planned.target);
      }
      continue;
    }
    if (is_weight) {
      // Checked under the partial name, so a refused weight never takes its final name. The
      // partial is discarded so that a later call does not resume from the refused bytes.
      if (auto refusal = verify_downloaded_weight(source, transfer->partial)) {
        discard_partial(*transfer);
        return tl::unexpected(std::move(*refusal));
      }
      // The transfer's own digest spares a second read of the file. The fallback must run before
      // `install_partial`, while the bytes are still under the partial name.
      weight_digest = transfer->digest ? std::move(transfer->digest) : digest_of(transfer->partial);
    }
    // A value here is the rename's error; an empty result means success.
    if (auto renamed = install_partial(*transfer)) {
      return tl::unexpected(fmt::format("rename {}: {}", planned.local_name, renamed.message()));
    }
    if (is_weight) weight_name = planned.local_name;
  }
  // Files installed by the loop stay on disk when this error is returned.
  if (!weight_name) return tl::unexpected(fmt::format("the plan for '{}' contained no weight file", source.ref));
  return DownloadedFile{fmt::format("{}/{}", plan.repo_dir, *weight_name), plan.revision, std::move(weight_digest)};
}

tl::expected<DownloadedFile, std::string> download_hub_multifile(const ModelSource& source,
                                                                const DownloadProgress& progress,
                                                                std::stop_token stop) {
  // Tested before `resolve_fetch_plan`, so a source of another kind fails without asking a
  // registry.
  if (!registry::resolve_model_source(source).get_if<ResolvedSource::RegistrySpec>()) {
    return tl::unexpected(fmt::format("'{}' is not a multi-file registry source", source.ref));
  }
  auto resolved = resolve_fetch_plan(source, stop);
  if (!resolved) return tl::unexpected(std::move(resolved.error()));
  // Points into `resolved`, which must stay alive until `fetch_plan_files` returns.
  const auto* plan = resolved->get_if<ResolvedFetch::HubPlan>();
  if (plan == nullptr) {
    return tl::unexpected(fmt::format(
        "'{}' did not resolve to a multi-file registry plan (a direct URL or daemon source rides its own fetch path)",
        source.ref));
  }
  return fetch_plan_files(*plan, source, progress, std::move(stop));
}

tl::expected<DownloadedFile, std::string> download_onnx(const ModelSource& source, const DownloadProgress& progress,
                                                       std::stop_token stop) {
  const ResolvedSource resolved_source = registry::resolve_model_source(source);
  // Points into `resolved_source`, so that is kept as a named local; `onnx->path` is still read
  // after the plan has been resolved.
  const auto* onnx = resolved_source.get_if<ResolvedSource::OnnxRepo>();
  if (onnx == nullptr) return tl::unexpected(fmt::format("'{}' is not a downloadable ONNX repo source", source.ref));
  if (onnx->repo.empty()) {
    return tl::unexpected(fmt::format(
        "onnx source '{}' is not a Hugging Face repo ref \xe2\x80\x94 use '<owner>/<repo>' or "
        "'<owner>/<repo>/<path>.onnx' (a bare URL carries no tokenizer.json/config.json siblings)",
        source.ref));
  }
  auto resolved = resolve_fetch_plan(source, stop);
  if (!resolved) {
    std::string text = std::move(resolved.error());
    // The hint depends on the wording of the registry's error. For the path "onnx/model.onnx" the
    // text must contain "has no 'onnx/model.onnx'"; if that phrase changes in the registry, the
    // error still comes through but without the hint.
    if (text.find(fmt::format("has no '{}'", onnx->path)) != std::string::npos) {
      text += " \xe2\x80\x94 not a standard Optimum/onnx-community export? Pass an explicit file ref "
              "'<owner>/<repo>/<path>.onnx'";
    }
    return tl::unexpected(std::move(text));
  }
  const auto* plan = resolved->get_if<ResolvedFetch::HubPlan>();
  if (plan == nullptr) {
    return tl::unexpected(fmt::format("'{}' did not resolve to a multi-file registry plan", source.ref));
  }
  return fetch_plan_files(*plan, source, progress, std::move(stop));
}

}  // namespace corvane::model
