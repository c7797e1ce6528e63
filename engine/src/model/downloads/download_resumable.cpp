/*
 * Downloads the single GGUF file of a source and puts it in the store. `download_resumable`
 * refuses other kinds, confines the target, reads the credential, then has `pin_hub_file` settle
 * the URL, commit and expected size before `transfer_file` runs. A fresh file is checked under its
 * partial name and only then renamed; one already installed skips both steps and is just hashed
 * for the result.
 */
#include "model/downloads/download_resumable.h"

#include <system_error>

#include <fmt/format.h>

#include "model/builtin_role_models.h"
#include "model/downloads/download_path.h"
#include "model/downloads/file_digest.h"
#include "model/registry/credential.h"
#include "model/registry/hf_hub.h"
#include "model/registry/hub_urls.h"
#include "model/registry/model_references.h"
#include "model/registry/model_source.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

using published_config::ModelSource;
using published_config::ModelVersion;
using registry::ResolvedSource;

// No value means the source may go on. `download_resumable` relies on this to leave only
// `GgufFile`, so a kind added to `ResolvedSource` needs its refusal here.
std::optional<std::string> refusal_for(const ResolvedSource& resolved) {
  if (resolved.get_if<ResolvedSource::Ollama>()) {
    return "ollama sources are pulled via the daemon, not download_resumable";
  }
  if (resolved.get_if<ResolvedSource::Bundled>()) return "bundled ONNX core is never downloaded";
  if (resolved.get_if<ResolvedSource::OnnxRepo>()) {
    return "onnx repo sources are multi-file \xe2\x80\x94 fetched via model_download_onnx::download_onnx";
  }
  if (resolved.get_if<ResolvedSource::RegistrySpec>()) {
    return "multi-file registry sources are fetched via model_download_onnx::download_hub_multifile";
  }
  return std::nullopt;
}

// What `pin_hub_file` hands to the transfer. Without a commit, the URL is the source's own and no
// size is listed.
struct PinnedUrl {
  std::string url;
  std::optional<std::string> commit;
  std::optional<std::uint64_t> listed_size;  // the file's size in the hub's tree at the commit
};

// The size the hub lists for `path` at `commit`; none when the listing cannot be had or gives
// no size for the file (the download is then bounded by the model's own size). A listing that
// comes but does not read, a malformed size among it, is refused with its text.
tl::expected<std::optional<std::uint64_t>, std::string> listed_size_of(const std::string& repo,
                                                                      const std::string& commit,
                                                                      const std::string& path,
                                                                      const std::optional<std::string>& token,
                                                                      std::stop_token stop) {
  auto listed = registry::list_hub_file_sizes(repo, commit, token, std::move(stop));
  if (!listed) {
    // Only a reply that came but could not be read is an error; other failures merely lose the
    // size bound.
    if (listed.error().broken_reply) return tl::unexpected(listed.error().text());
    return std::nullopt;
  }
  auto found = listed->find(path);
  return found == listed->end() ? std::nullopt : std::optional<std::uint64_t>(found->second);
}

// A hub file named by reference (not by URL) at a tag or the latest revision is fetched at
// the commit that revision names now; when pinning fails the unpinned URL serves.
tl::expected<PinnedUrl, std::string> pin_hub_file(const ModelSource& source, std::string url,
                                                  const std::optional<std::string>& token, std::stop_token stop) {
  const auto ref = registry::parse_hub_repo_ref(source.ref);
  // Both a repository and a file path are needed to build a hub URL or look up a size. `ref.path`
  // is dereferenced only where this holds.
  const bool hub_file = !ref.repo.empty() && ref.path;
  PinnedUrl pinned{std::move(url), std::nullopt, std::nullopt};
  // A pinned source keeps the URL it came with, and its commit is recorded even when the reference
  // is not a hub file.
  if (source.revision.kind == ModelVersion::Kind::Pinned) {
    pinned.commit = source.revision.value;
  } else if (hub_file) {
    auto commit = registry::resolve_hub_revision(ref.repo, source.revision, token, stop);
    if (!commit) return pinned;
    // The URL is rebuilt from the commit so that the bytes fetched and the commit recorded belong
    // together, even if the tag moves during the download.
    pinned = {registry::hub_file_url(ref.repo, *commit, *ref.path), *commit, std::nullopt};
  }
  if (!hub_file) return pinned;
  // The commit is set by now: a hub file was either pinned by its source or resolved above, and a
  // failed resolution has already returned.
  auto listed = listed_size_of(ref.repo, *pinned.commit, *ref.path, token, std::move(stop));
  if (!listed) return tl::unexpected(std::move(listed.error()));
  pinned.listed_size = *listed;
  return pinned;
}

}  // namespace

tl::expected<DownloadedFile, std::string> download_resumable(const ModelSource& source,
                                                            const DownloadProgress& progress, std::stop_token stop) {
  const ResolvedSource resolved = registry::resolve_model_source(source);
  if (auto refusal = refusal_for(resolved)) return tl::unexpected(std::move(*refusal));
  // Dereferenced without a test because `refusal_for` has returned for the other kinds.
  const auto& file = *resolved.get_if<ResolvedSource::GgufFile>();

  // Confined before the credential is read or the hub is asked, so a bad place costs no request.
  auto target = confined_download_path(models_dir(), file.store_dir, file.file_name);
  if (!target) return tl::unexpected(std::move(target.error()));
  auto token = registry::resolve_optional_credential(source.credential);
  if (!token) return tl::unexpected(token.error().text());
  auto pinned = pin_hub_file(source, file.url, *token, stop);
  if (!pinned) return tl::unexpected(fmt::format("download {} refused: {}", file.file_name, pinned.error()));

  const std::filesystem::path directory = target->parent_path();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return tl::unexpected(fmt::format("create {}: {}", directory.string(), error.message()));

  TransferOptions options{.token = *token,
                          .listed_size = pinned->listed_size,
                          .model_size = approx_size_bytes(source.approx_size_gb),
                          .progress = progress,
                          .check_existing = [&source](const std::filesystem::path& path) {
                            return model_file_fault(source, path);
                          }};
  auto transfer = transfer_file(pinned->url, *target, options, stop);
  if (!transfer) return tl::unexpected(std::move(transfer.error()));
  DownloadedFile result;
  result.path = file.store_dir.empty() ? file.file_name : fmt::format("{}/{}", file.store_dir, file.file_name);
  result.commit = std::move(pinned->commit);
  if (transfer->already_installed) {
    // A failed hash leaves the digest empty; the installed file is still a success.
    if (auto digest = blake3_file_digest(*target)) result.digest = std::move(*digest);
    return result;
  }
  // Must come before `install_partial`, or a file with a wrong digest would be found under its
  // final name.
  if (!verify_model_file(source, transfer->partial)) {
    discard_partial(*transfer);
    return tl::unexpected(fmt::format(
        "download {} failed integrity (bad GGUF magic or digest mismatch) \xe2\x80\x94 retry with 'corvane pull <role>'",
        file.file_name));
  }
  // Taken as the transfer reports it; the file is not hashed again here, so an absent digest stays
  // absent.
  result.digest = std::move(transfer->digest);
  if (auto renamed = install_partial(*transfer)) return tl::unexpected(fmt::format("rename: {}", renamed.message()));
  return result;
}

}  // namespace corvane::model
