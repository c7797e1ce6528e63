#pragma once
// `LlamaCppClient`: the model client of GGUF chat models run inside the process through
// llama.cpp. A thin adapter over the local engine (llama_engine.h): every generating call
// starts one generation and returns its stream, or collects it into one reply. Its own
// contributions are the JSON grammar of JSON-mode completions, the model list (the eight
// built-in role rows) and the capability answer (its context size for every name).
//
// One client is one local engine: it owns the loaded models and the KV session threads,
// which stop and are joined when the client goes. Share it as `shared_ptr<const ...>`;
// every operation may run on many threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/client.h"

namespace corvane::llm::llama {

struct LlamaEngine;

class LlamaCppClient final : public ModelClient {
 public:
  explicit LlamaCppClient(std::unique_ptr<LlamaEngine> engine);
  ~LlamaCppClient() override;
  LlamaCppClient(const LlamaCppClient&) = delete;
  LlamaCppClient& operator=(const LlamaCppClient&) = delete;

  std::string_view name() const override { return "llama"; }
  // The client's context size, flags 1 and 4 set, for every name.
  ModelCaps capabilities(std::string_view model) const override;
  // The eight built-in rows: role, repository as family, size label; the file's size when
  // its store file exists. Never fails.
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  // With `json`, the reply is constrained by the JSON grammar (when `CORVANE_GRAMMAR` is "1").
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  // The grammar is passed on verbatim; none means no grammar at all.
  Result<std::string> complete_json(std::string_view model, Messages messages,
                                    const std::optional<std::string>& system,
                                    const std::optional<std::string>& grammar, std::stop_token stop) const override;
  bool is_remote(std::string_view) const override { return false; }
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

  std::uint32_t context_size() const;
  // The engine behind the client (tests and the benchmark read its table and counters).
  LlamaEngine& engine() const { return *engine_; }

 private:
  Result<std::string> collect(std::string_view model, Messages messages, const std::optional<std::string>& system,
                              std::optional<std::string> grammar, std::stop_token stop) const;

  std::unique_ptr<LlamaEngine> engine_;  // set at construction; internally synchronised
};

// The shared local engine: a new client whose context size comes from `CORVANE_CONTEXT`.
std::shared_ptr<LlamaCppClient> new_local_engine();

}  // namespace corvane::llm::llama
