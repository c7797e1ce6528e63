/*
 * Connects the model client interface to local ONNX generation. Both reply calls start the same
 * generation: one collects the stream into a whole text, the other hands the stream to the caller.
 * Model listings come from the store index, and the context size from a loaded session or the
 * model's configuration.
 */
#include "llm/onnx/onnx_client.h"

#include "llm/onnx/onnx_generation.h"
#include "llm/onnx/onnx_model_config.h"
#include "llm/onnx/onnx_session.h"
#include "llm/stream_collect.h"
#include "model/store/store_index.h"

namespace corvane::llm::onnx {
namespace {

constexpr std::uint32_t kFallbackContext = 4096;

// A session already in the cache answers without reading the configuration from disk. If the path
// cannot be resolved or the configuration cannot be read, the result is 4096, so asking for
// capabilities does not fail.
std::uint32_t context_window(const OnnxSessionCache& cache, std::string_view model) {
  auto file = resolve_onnx_model_path(model);
  if (!file) return kFallbackContext;
  const auto directory = file->parent_path();
  if (auto session = cache.find(directory)) return session->config.max_position_embeddings;
  auto config = read_onnx_model_config(directory);
  return config ? config->max_position_embeddings : kFallbackContext;
}

}  // namespace

ModelCaps OnnxClient::capabilities(std::string_view model) const {
  return ModelCaps{context_window(*cache_, model), true, false, false, true};
}

Result<std::vector<ModelListing>> OnnxClient::list_models(std::stop_token) const {
  std::vector<ModelListing> listings;
  for (const auto& entry : model::load_store_index().entries) {
    // The store index can hold other kinds of files; only names ending in ".onnx" are listed, and
    // the comparison is case-sensitive.
    if (!entry.file.ends_with(".onnx")) continue;
    listings.push_back(ModelListing{entry.key, entry.size_bytes, std::nullopt, std::string("onnx"), std::nullopt});
  }
  return listings;
}

Result<std::string> OnnxClient::complete(std::string_view model, Messages messages,
                                         const std::optional<std::string>& system, bool, std::stop_token stop) const {
  CancelSource cancel;  // kept until the reply is read; never cancelled
  auto stream = start_onnx_generation(*cache_, model, messages, system, cancel.signal());
  if (!stream) return fail(typed_grammar_decode(stream.error()));
  // Stopping goes through the collector, which gets the stop token; the generation sees only the
  // cancel signal.
  auto reply = collect_model_stream(*stream, name(), std::move(stop));
  if (!reply) return fail(typed_grammar_decode(std::move(reply.error())));
  return reply;
}

Result<ModelStream> OnnxClient::stream(std::string_view model, Messages messages,
                                       const std::optional<std::string>& system, CancelSignal cancel) const {
  // Here the caller's own signal reaches the generation, and a start error is returned without the
  // conversion `complete` applies.
  return start_onnx_generation(*cache_, model, messages, system, std::move(cancel));
}

}  // namespace corvane::llm::onnx
