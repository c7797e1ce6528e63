#pragma once
// `LlamaCppModelRuntime`: the in-process runtime of GGUF models. One runtime serves every
// GGUF model through its one shared `LlamaCppClient`: a load ignores the description and
// hands out that client. Immutable once built; share it freely.

#include <memory>

#include "llm/in_process.h"

namespace corvane::llm::llama {

class LlamaCppClient;

class LlamaCppModelRuntime final : public ModelRuntime {
 public:
  explicit LlamaCppModelRuntime(std::shared_ptr<const LlamaCppClient> client) : client_(std::move(client)) {}

  RuntimeKind kind() const override { return RuntimeKind::LlamaCpp; }
  bool accepts_format(WeightFormat format) const override { return format == WeightFormat::Gguf; }
  bool has_native_capabilities() const override { return true; }
  // The client's answer (its context size); the description is ignored.
  ModelCaps capabilities(const ModelSpec& spec) const override;
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  // The shared client; never fails.
  Result<LoadedModel> load(const ModelSpec& spec, std::stop_token stop) const override;
  std::optional<std::string> resident_model(std::stop_token) const override { return std::nullopt; }
  Result<void> unload(LoadedModel loaded, std::stop_token stop) const override;

 private:
  std::shared_ptr<const LlamaCppClient> client_;
};

// A runtime over a new local engine (`new_local_engine`).
std::shared_ptr<const ModelRuntime> make_llama_cpp_runtime();

}  // namespace corvane::llm::llama
