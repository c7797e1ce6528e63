#pragma once
// Test models and a throwaway model store for the local llama.cpp tests: the generated tiny
// models, a models directory in a temporary folder (CORVANE_MODELS_DIR points at it while the
// store lives) where models are linked in as built-in rows or index entries, and helpers to
// read a reply stream whole.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"
#include "llm/client.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_engine.h"
#include "support/temp_dir.h"
#include "threads/thread_records.h"
#include "support/build_paths.h"

namespace corvane::llm::llama::testing {

namespace fs = std::filesystem;

// The shared tiny model (no chat template) and the variants of this folder's fixtures.
inline fs::path tiny_model() { return corvane::testing::tiny_gguf(); }
inline fs::path fixture(const std::string& name) {
  return corvane::testing::test_build_dir() / "llm_llama" / "fixtures" / name;
}

class ModelStore {
 public:
  ModelStore() : env_("CORVANE_MODELS_DIR", dir_.path().string()) {}

  const fs::path& dir() const { return dir_.path(); }
  // Links `model` in as the store file of the built-in row `role`.
  void install_builtin(const std::string& role, const fs::path& model);
  // Links `model` in as `file` and records it in index.json under `key`.
  void install_indexed(const std::string& key, const fs::path& model, const std::string& file);

 private:
  corvane::testing::TempDir dir_;
  ScopedEnv env_;
  std::vector<std::pair<std::string, std::string>> indexed_;
};

inline std::shared_ptr<LlamaCppClient> make_client(std::uint32_t n_ctx = 512) {
  return std::make_shared<LlamaCppClient>(std::make_unique<LlamaEngine>(n_ctx));
}

std::vector<threads::ChatMessage> conversation(const std::vector<std::pair<std::string, std::string>>& turns);

// A stream read to its end.
struct Drained {
  std::vector<StreamItem> items;
  std::string text;
  bool done = false;
  std::optional<EngineError> error;
  std::size_t errors = 0;
  std::size_t done_chunks = 0;
};
Drained drain(ModelStream& stream);

}  // namespace corvane::llm::llama::testing
