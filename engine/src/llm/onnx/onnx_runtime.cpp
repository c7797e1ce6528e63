/*
 * Ties short-lived clients to one session cache: `make_onnx_runtime` creates it and each client
 * shares its ownership, so a session loaded through one client serves the next.
 */
#include "llm/onnx/onnx_runtime.h"

#include "llm/onnx/onnx_client.h"
#include "llm/onnx/onnx_session.h"

namespace corvane::llm::onnx {

ModelCaps OnnxModelRuntime::capabilities(const ModelSpec& spec) const {
  return OnnxClient(cache_).capabilities(spec.repo);
}

Result<LoadedModel> OnnxModelRuntime::load(const ModelSpec&, std::stop_token) const {
  return LoadedModel{std::nullopt, std::make_shared<const OnnxClient>(cache_), true};
}

Result<void> OnnxModelRuntime::unload(LoadedModel loaded, std::stop_token) const {
  // Releases this reference only; other holders keep the client alive.
  loaded.client.reset();
  return {};
}

std::shared_ptr<const ModelRuntime> make_onnx_runtime() {
  return std::make_shared<const OnnxModelRuntime>(std::make_shared<OnnxSessionCache>());
}

}  // namespace corvane::llm::onnx
