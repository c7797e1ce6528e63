/*
 * Serves Ollama models by two paths that do not call each other. `resolve` works from the spec
 * alone and names a model and a server, with no list of files. `fetch` asks the registry for the
 * tag's manifest and turns its layers into a plan, so only this path can fail on the network or on
 * a malformed reply.
 */
#include "model/registry/ollama_fetcher.h"

#include <fmt/format.h>

#include "config/ai_config.h"
#include "core/unicode_text.h"
#include "model/registry/hub_urls.h"
#include "model/registry/model_references.h"
#include "model/registry/registry_http.h"
#include "model/registry/registry_replies.h"
#include "net/http_status.h"

namespace corvane::model::registry {
namespace {

// Layers are not merged, so a digest listed twice gives two entries. A media type "x.model" sets
// the flag, "x.params" does not.
FetchPlan plan_manifest_layers(const std::vector<ManifestLayer>& layers) {
  FetchPlan plan;
  for (const auto& layer : layers) {
    plan.push_back({fmt::format("blobs/{}", layer.digest), layer.media_type.ends_with(".model")});
  }
  return plan;
}

}  // namespace

RegistryResult<ResolvedFetch> OllamaFetcher::resolve(const published_config::ModelSpec& spec, std::stop_token) {
  std::string name(trim_unicode(spec.repo));
  if (name.empty()) return tl::unexpected(RegistryError::cannot_fetch(kind(), "an empty tag names nothing to pull"));
  // The local server stands in only when the endpoint is absent; one that is present is used as
  // written.
  return ResolvedFetch{
      ResolvedFetch::Ollama{std::move(name), spec.endpoint.value_or(std::string(config::kLocalOllamaEndpoint))}};
}

RegistryResult<FetchPlan> OllamaFetcher::fetch(const published_config::ModelSpec& spec, std::string_view,
                                               std::stop_token stop) {
  const OllamaRef ref = split_ollama_ref(spec.repo);
  // The Accept header asks for the manifest form whose "layers" array `parse_ollama_manifest`
  // reads. No token is sent.
  auto response = registry_get(ollama_manifest_url(ref.name, ref.tag), std::nullopt, std::move(stop),
                               {{"Accept", "application/vnd.docker.distribution.manifest.v2+json"}});
  if (!response) {
    return tl::unexpected(RegistryError::http(
        fmt::format("manifest {}:{}: {}", ref.name, ref.tag, response.error().message()), response.error().cause()));
  }
  if (response->status < 200 || response->status > 299) {
    // A 404 gets its own cause, so callers can tell a missing manifest from other refusals without
    // reading the text.
    auto cause = response->status == 404 ? EngineError::Cause::NotFound : EngineError::Cause::Unspecified;
    return tl::unexpected(RegistryError::http(
        fmt::format("manifest {}:{} \xe2\x86\x92 HTTP {}", ref.name, ref.tag, net::http_status_text(response->status)),
        cause));
  }
  auto layers = parse_ollama_manifest(response->body);
  if (!layers) return tl::unexpected(RegistryError::no_valid_file_set(layers.error().message()));
  return plan_manifest_layers(*layers);
}

}  // namespace corvane::model::registry
