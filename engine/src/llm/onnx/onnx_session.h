#pragma once
// One loaded ONNX decoder model and the cache that keeps one per model directory. A session
// is loaded by the first generation that needs its directory (configuration, tokenizer,
// ONNX Runtime session, checked graph layout), marks the model as used in the store, and then
// serves every later generation; entries are never removed.
//
// `OnnxSession` is immutable after loading and shared. `OnnxSessionCache` is safe from any
// thread; its mutex is held only for a lookup or an insert, never while loading.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "llm/onnx/graph_layout.h"
#include "llm/onnx/onnx_model_config.h"
#include "llm/tokenizer/tokenizer.h"

namespace corvane::llm::onnx {

class OrtModelSession;

struct OnnxSession {
  tokenizer::Tokenizer tokenizer;
  OnnxModelConfig config;
  std::shared_ptr<const OrtModelSession> session;
  std::shared_ptr<const OnnxGraphLayout> layout;
};

class OnnxSessionCache {
 public:
  // The session loaded for `directory` (its path text exactly as resolved), if any.
  std::shared_ptr<const OnnxSession> find(const std::filesystem::path& directory) const;
  // Keeps `session` for `directory`, replacing (and releasing) an entry a concurrent load put
  // there meanwhile; generations that hold the replaced one keep using it.
  void insert(const std::filesystem::path& directory, std::shared_ptr<const OnnxSession> session);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const OnnxSession>, std::less<>> sessions_;  // guarded by mutex_
};

// Intra-op threads of a new session: `CORVANE_THREADS` as digits with an optional leading "+",
// 0 included (0 lets ONNX Runtime choose); otherwise the processors available to the process.
int onnx_thread_count();

// Loads the model `name` from `file` in `directory` and keeps it in `cache`. Ai errors in
// the order the steps meet them: "{dir} has no readable config.json — ...", "{dir}:
// tokenizer.json: {cause}", "load {file} failed: {reason} — corrupt download? Delete the
// model dir to re-provision", then the layout check's. Nothing is cached after a failure; a
// failure to mark the model as used in the store is ignored.
Result<std::shared_ptr<const OnnxSession>> load_onnx_session(OnnxSessionCache& cache, std::string_view name,
                                                              const std::filesystem::path& file,
                                                              const std::filesystem::path& directory);

}  // namespace corvane::llm::onnx
