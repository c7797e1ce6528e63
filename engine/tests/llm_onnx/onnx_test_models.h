#pragma once
// Test models and a throwaway model store for the ONNX decoder tests: the generated counter
// model (greedy output: last token + 1 modulo the WordLevel fixture's 22 ids), its layout
// variants, copies of the model directory to change files in, a models directory in a
// temporary folder (CORVANE_MODELS_DIR points at it while the store lives), and a stream
// read whole.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"
#include "llm/client.h"
#include "support/temp_dir.h"
#include "threads/thread_records.h"

namespace corvane::llm::onnx::testing {

namespace fs = std::filesystem;

// The WordLevel fixture's vocabulary size; ids 0 "<unk>" and 1 "<eos>" (special).
inline constexpr std::size_t kCounterVocab = 22;

fs::path counter_dir();
fs::path layout_variant(const std::string& name);

// A fresh copy of the counter model directory (files can be changed or removed in it).
class ModelCopy {
 public:
  ModelCopy();
  const fs::path& dir() const { return dir_; }
  fs::path file() const { return dir_ / "model.onnx"; }
  void write(const std::string& name, const std::string& content) const;

 private:
  corvane::testing::TempDir temp_;
  fs::path dir_;
};

class ModelStore {
 public:
  ModelStore() : env_("CORVANE_MODELS_DIR", dir_.path().string()) {}

  const fs::path& dir() const { return dir_.path(); }
  // Copies the directory `model` in under `folder` and records `folder/file` in index.json
  // under `key`.
  void install(const std::string& key, const fs::path& model, const std::string& folder,
               const std::string& file = "model.onnx");
  std::uint64_t tick() const;
  std::uint64_t last_used(const std::string& key) const;

 private:
  corvane::testing::TempDir dir_;
  ScopedEnv env_;
  std::vector<std::pair<std::string, std::string>> indexed_;
};

std::vector<threads::ChatMessage> conversation(const std::vector<std::pair<std::string, std::string>>& turns);

// A stream read to its end.
struct Drained {
  std::string text;
  std::size_t pieces = 0;
  std::size_t done_chunks = 0;
  std::size_t errors = 0;
  std::optional<EngineError> error;
};
Drained drain(ModelStream& stream);

}  // namespace corvane::llm::onnx::testing
