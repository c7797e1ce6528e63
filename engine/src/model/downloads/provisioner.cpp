/*
 * Turns a model source into a file under the models directory, or into a marker file for Ollama.
 * The source is resolved to its kind first, and that kind picks one path: a download function,
 * whose result is repacked, or a pull request to an Ollama server followed by writing the marker.
 * Failures travel back as text and end the work at the step where they occur.
 */
#include "model/downloads/provisioner.h"

#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "model/downloads/download_multifile.h"
#include "model/downloads/download_path.h"
#include "model/downloads/download_resumable.h"
#include "model/downloads/file_digest.h"
#include "model/registry/model_source.h"
#include "model/store_layout.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelSource;
using registry::ResolvedSource;
using Outcome = tl::expected<std::optional<ProvisionedModel>, std::string>;

Outcome fetched(tl::expected<DownloadedFile, std::string> download) {
  if (!download) return tl::unexpected(std::move(download.error()));
  return ProvisionedModel{std::move(download->path), std::move(download->commit), std::move(download->digest)};
}

// Lets a path be appended with exactly one slash: "host/ollama//" becomes "host/ollama". A base of
// slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// With "stream" false the server answers once the pull has finished, so the request has no
// overall time limit; the reply's body says nothing the status does not.
Outcome pull_through_ollama(const ModelSource& source, std::string_view base_url, std::stop_token stop) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(base_url) + "/api/pull";
  request.headers = {{"Content-Type", "application/json"}};
  json::Value body = json::Value::object();
  body["name"] = source.ref;
  body["stream"] = false;
  request.body = json::to_compact(body);
  request.timeout = net::kNoOverallLimit;
  auto reply = net::HttpClient().send(request, std::move(stop));
  if (!reply) {
    return tl::unexpected(
        fmt::format("ollama pull {}: {} (is the Ollama daemon running?)", source.ref, reply.error().message()));
  }
  // Returning here, before the marker is touched, means a refused pull neither creates a marker
  // nor alters an earlier one.
  if (reply->status < 200 || reply->status > 299) {
    return tl::unexpected(
        fmt::format("ollama pull {} \xe2\x86\x92 HTTP {}", source.ref, net::http_status_text(reply->status)));
  }

  const std::string path = ollama_store_path(source.ref);
  // Splits at the first slash, which the store path must contain: "ollama--x/x.ollama" gives the
  // folder "ollama--x" and the file "x.ollama".
  const size_t slash = path.find('/');
  auto marker = confined_download_path(models_dir(), std::string_view(path).substr(0, slash),
                                       std::string_view(path).substr(slash + 1));
  if (!marker) return tl::unexpected(std::move(marker.error()));
  std::error_code error;
  fs::create_directories(marker->parent_path(), error);
  if (error) return tl::unexpected(fmt::format("create models dir: {}", error.message()));
  if (auto written = platform::replace_file(*marker, source.ref); !written) {
    return tl::unexpected(fmt::format("write ollama marker: {}", written.error().text()));
  }
  // This hashes the marker, whose content is just the name, so pulling the same name again gives
  // the same digest whatever the server fetched. A failed hash leaves the digest out but does not
  // fail the pull.
  auto digest = blake3_file_digest(*marker);
  return ProvisionedModel{path, std::nullopt, digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt};
}

}  // namespace

Outcome provision_model(const ModelSource& source, const DownloadProgress& progress, std::stop_token stop) {
  const ResolvedSource resolved = registry::resolve_model_source(source);
  if (const auto* ollama = resolved.get_if<ResolvedSource::Ollama>()) {
    return pull_through_ollama(source, ollama->base_url, std::move(stop));
  }
  // An empty optional inside a successful result, not an error: callers must test for both.
  if (resolved.get_if<ResolvedSource::Bundled>()) return std::nullopt;
  if (resolved.get_if<ResolvedSource::GgufFile>()) return fetched(download_resumable(source, progress, std::move(stop)));
  if (resolved.get_if<ResolvedSource::OnnxRepo>()) return fetched(download_onnx(source, progress, std::move(stop)));
  // The fallback for every kind not tested above, so a new kind needs its own branch before this
  // line.
  return fetched(download_hub_multifile(source, progress, std::move(stop)));
}

}  // namespace corvane::model
