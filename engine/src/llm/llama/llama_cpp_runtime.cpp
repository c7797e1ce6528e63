/*
 * Gives every model description the same client, so loading and unloading only hand out and
 * release references to it.
 */
#include "llm/llama/llama_cpp_runtime.h"

#include "llm/llama/llama_cpp_client.h"

namespace corvane::llm::llama {

ModelCaps LlamaCppModelRuntime::capabilities(const ModelSpec& spec) const { return client_->capabilities(spec.repo); }

Result<LoadedModel> LlamaCppModelRuntime::load(const ModelSpec&, std::stop_token) const {
  return LoadedModel{std::nullopt, client_, false};
}

Result<void> LlamaCppModelRuntime::unload(LoadedModel loaded, std::stop_token) const {
  // Releases this one reference; the runtime's own `client_` keeps the engine alive.
  loaded.client.reset();
  return {};
}

std::shared_ptr<const ModelRuntime> make_llama_cpp_runtime() {
  return std::make_shared<const LlamaCppModelRuntime>(new_local_engine());
}

}  // namespace corvane::llm::llama
