#pragma once
// The state of one local llama.cpp engine and its entry for a generation: the loaded-model
// table, the KV sessions (one per model file, with `CORVANE_KV_REUSE` "1"), the context size
// and the counters. `start_llama_generation` resolves a built-in role or file name, or a
// name of the store index, to a file, loads it, and hands the request to the file's KV
// session or to a one-shot generation thread; it returns at once with the reply stream.
//
// Threads: a one-shot thread belongs to the stream it feeds (dropping the receiver stops and
// joins it); session threads belong to the engine and are stopped and joined with it. The
// engine is shared between threads; `sessions_mutex` is held only to find or start a session.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "llm/client.h"
#include "llm/llama/kv_session.h"
#include "llm/llama/llama_generation.h"
#include "llm/llama/model_table.h"

namespace corvane::llm::llama {

struct LlamaEngine {
  explicit LlamaEngine(std::uint32_t context_tokens) : n_ctx(context_tokens) {}
  LlamaEngine(std::uint32_t context_tokens, LoadedModelTable::FileLoader loader)
      : models(std::move(loader)), n_ctx(context_tokens) {}

  LoadedModelTable models;
  std::mutex sessions_mutex;
  std::map<std::filesystem::path, std::unique_ptr<LlamaSession>> sessions;  // guarded by sessions_mutex
  const std::uint32_t n_ctx;
  const std::shared_ptr<LlamaCounters> counters = std::make_shared<LlamaCounters>();
};

// The model file for a built-in role or file name, or a name of the store index. Ai errors:
// "model '{role}' isn't downloaded yet — run `corvane pull <role>`" for a built-in row whose
// file is missing, and "model '{name}' isn't downloaded yet — it downloads on next start, or
// run `corvane pull <role>`" for any other name the index does not resolve to a file.
Result<std::filesystem::path> resolve_local_model_file(std::string_view name);

Result<ModelStream> start_llama_generation(LlamaEngine& engine, std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, CancelSignal stop_signal,
                                           std::optional<std::string> grammar);

}  // namespace corvane::llm::llama
