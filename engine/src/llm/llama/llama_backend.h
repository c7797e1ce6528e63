#pragma once
// The edge of llama.cpp: the process-wide backend initialisation (with the library's and
// ggml's log lines sent to the engine's trace instead of standard error) and RAII owners of
// the library's model, context, sampler and batch objects. No llama.cpp header is included
// here; the library's types are only forward-declared.
//
// A `LlamaModel` is immutable once loaded and shared by reference count between the table of
// loaded models, generation threads and KV sessions: any number of threads may create
// contexts on it at once. Contexts, samplers and batches belong to one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

struct llama_model;
struct llama_vocab;

namespace corvane::llm::llama {

// Ensured before every model load and context creation: opens llama.cpp's library and
// initialises it once per process; fails when the library cannot be opened.
Result<void> init_llama_backend();

class LlamaModel {
 public:
  // Takes ownership of `model` (null only in tests that never generate).
  explicit LlamaModel(llama_model* model) : model_(model) {}
  ~LlamaModel();
  LlamaModel(const LlamaModel&) = delete;
  LlamaModel& operator=(const LlamaModel&) = delete;

  llama_model* get() const { return model_; }
  const llama_vocab* vocab() const;

 private:
  llama_model* model_;
};

using SharedModel = std::shared_ptr<const LlamaModel>;

// Loads a GGUF file with the library's default model parameters and `gpu_layers` when
// given. "load {path}: {cause}" when the path is not valid UTF-8, holds a NUL byte, or the
// library refuses the file ("null result from llama cpp").
Result<SharedModel> load_model_file(const std::filesystem::path& path, std::optional<std::int32_t> gpu_layers);

}  // namespace corvane::llm::llama
