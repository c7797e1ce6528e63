#pragma once
// `OnnxClient`: the model client of ONNX decoder chat models run inside the process through
// ONNX Runtime. Every generating call starts one generation over the shared session cache;
// the one-shot calls collect it, the stream call hands it back. The JSON flag and a grammar
// change nothing here: output is never constrained. Lists the store's ".onnx" entries.
//
// Immutable; share it as `shared_ptr<const OnnxClient>`. Clients made by one runtime share
// that runtime's session cache.

#include <memory>

#include "llm/client.h"

namespace corvane::llm::onnx {

class OnnxSessionCache;

class OnnxClient final : public ModelClient {
 public:
  explicit OnnxClient(std::shared_ptr<OnnxSessionCache> cache) : cache_(std::move(cache)) {}

  std::string_view name() const override { return "onnx"; }
  // The model's context window (from its loaded session, else its config.json; 4096 when
  // neither can be had), flags 1 and 4 set. Never loads the model.
  ModelCaps capabilities(std::string_view model) const override;
  // One entry per store index entry whose file ends in ".onnx", family "onnx". Never fails.
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  bool is_remote(std::string_view) const override { return false; }
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

  const std::shared_ptr<OnnxSessionCache>& session_cache() const { return cache_; }

 private:
  std::shared_ptr<OnnxSessionCache> cache_;  // set at construction; internally synchronised
};

}  // namespace corvane::llm::onnx
