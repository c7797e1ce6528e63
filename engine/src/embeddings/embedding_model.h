#pragma once
// The in-process text-embedding model runner: the three embedding models the engine runs
// itself (bge-large-en-v1.5, bge-small-en-v1.5, jina-embeddings-v2-base-code) from their ONNX
// exports, one folder per model in the runner's cache directory holding `model.onnx`,
// `tokenizer.json` and `config.json`. Files missing from a folder are fetched from the model
// hub's repository of the model (no progress display) before the model is opened; without the
// hub, creation fails and nothing is kept but what was fetched whole.
//
// A model embeds a list of texts in one call: each text encoded with the model's special
// tokens and cut to its maximum length, the texts run through the session in batches padded
// to their longest text, and the last hidden state pooled as the model was trained (the
// [CLS] position for the bge models, the attention-masked mean for the code model). Vectors
// come back as pooled, not normalised.
//
// An `EmbeddingModel` is immutable once opened and shared by concurrent callers: ONNX Runtime
// allows concurrent runs on one session. ONNX Runtime's types stay in the .cpp.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::embeddings {

enum class EmbeddingModelId { BgeLargeEnV15, BgeSmallEnV15, JinaEmbeddingsV2BaseCode };
enum class Pooling { Cls, MaskedMean };

struct EmbeddingModelInfo {
  EmbeddingModelId id;
  std::string_view name;        // the model's folder in the cache directory
  std::string_view repository;  // on the model hub
  std::size_t width;            // vector length
  Pooling pooling;
  std::size_t max_tokens;       // special tokens included; the config's own limit may lower it
};

const EmbeddingModelInfo& embedding_model_info(EmbeddingModelId id);

using Vectors = std::vector<std::vector<float>>;

class EmbeddingModel {
 public:
  // Opens the model in `folder` (all three files present) with `threads` threads per run
  // (0: ONNX Runtime chooses). Ai error naming the file and the cause.
  static Result<std::shared_ptr<const EmbeddingModel>> open(const EmbeddingModelInfo& info,
                                                             const std::filesystem::path& folder, int threads = 0);
  ~EmbeddingModel();
  EmbeddingModel(const EmbeddingModel&) = delete;
  EmbeddingModel& operator=(const EmbeddingModel&) = delete;

  const EmbeddingModelInfo& info() const;
  // The length of every vector, from the graph's hidden size.
  std::size_t width() const;
  // The most tokens a text is given, special tokens included.
  std::size_t max_tokens() const;

  // One pooled vector per text, in order; no texts, no run. Ai error with the step's cause.
  Result<Vectors> embed(std::span<const std::string> texts) const;

  struct Impl;

 private:
  explicit EmbeddingModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The files of `info` in `folder` (created when missing), each one absent fetched from the
// hub. "fetch {repository}/{file}: {cause}" or "create {folder}: {cause}" on failure.
Result<void> fetch_missing_model_files(const EmbeddingModelInfo& info, const std::filesystem::path& folder,
                                       std::stop_token stop = {});

// The model in its folder under `cache_dir` (none: `daemon::default_embed_cache_dir()`), fetched
// first where files are missing, then opened.
Result<std::shared_ptr<const EmbeddingModel>> create_embedding_model(EmbeddingModelId id,
                                                                     const std::optional<std::filesystem::path>& cache_dir,
                                                                     std::stop_token stop = {});

}  // namespace corvane::embeddings
