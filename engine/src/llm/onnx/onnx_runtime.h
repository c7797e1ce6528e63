#pragma once
// `OnnxModelRuntime`: the in-process runtime of ONNX decoder models. It owns one session
// cache; every load hands out a new `OnnxClient` over it, and the client resolves the model
// by name on each call, so the description given to a load is not used. Immutable once
// built; share it freely.

#include <memory>

#include "llm/in_process.h"

namespace corvane::llm::onnx {

class OnnxSessionCache;

class OnnxModelRuntime final : public ModelRuntime {
 public:
  explicit OnnxModelRuntime(std::shared_ptr<OnnxSessionCache> cache) : cache_(std::move(cache)) {}

  RuntimeKind kind() const override { return RuntimeKind::OnnxRuntime; }
  bool accepts_format(WeightFormat format) const override { return format == WeightFormat::Onnx; }
  bool has_native_capabilities() const override { return false; }
  // The client's answer for the description's repository, looked up in this runtime's cache.
  ModelCaps capabilities(const ModelSpec& spec) const override;
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  // A new client over the shared cache; never fails.
  Result<LoadedModel> load(const ModelSpec& spec, std::stop_token stop) const override;
  std::optional<std::string> resident_model(std::stop_token) const override { return std::nullopt; }
  // Drops the client; sessions stay in the cache.
  Result<void> unload(LoadedModel loaded, std::stop_token stop) const override;

 private:
  std::shared_ptr<OnnxSessionCache> cache_;
};

// A runtime over a new, empty session cache.
std::shared_ptr<const ModelRuntime> make_onnx_runtime();

}  // namespace corvane::llm::onnx
