/*
 * Loads ONNX models and keeps the loaded sessions by directory. `load_onnx_session` reads the
 * configuration and tokenizer, opens the graph, checks its layout and returns at the first
 * failure; the finished record is inserted last, so `find` never hands out a half-loaded one.
 * Loading runs outside the cache's mutex, so two threads that both miss may load the same
 * directory, and the later insert wins.
 */
#include "llm/onnx/onnx_session.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/seams.h"
#include "llm/llama/llama_settings.h"
#include "llm/onnx/ort_session.h"
#include "model/store/store_update.h"
#include "platform/atomic_file.h"

namespace corvane::llm::onnx {
namespace {

namespace fs = std::filesystem;

Result<tokenizer::Tokenizer> read_tokenizer(const fs::path& directory) {
  const fs::path path = directory / "tokenizer.json";
  auto text = platform::read_whole_file(path);
  std::string cause;
  if (!text) {
    cause = text.error().text();
  } else if (!*text) {
    // A missing file arrives as an empty value without an error, so its cause is spelled out here.
    cause = "No such file or directory (os error 2)";
  } else {
    auto parsed = tokenizer::Tokenizer::from_json_text(**text);
    if (parsed) return std::move(*parsed);
    cause = parsed.error().message();
  }
  return fail(EngineError::ai(fmt::format("{}: tokenizer.json: {}", directory.string(), cause)));
}

// Moves the store's use tick and stamps the model's entry with it; every failure is ignored.
void mark_model_used(std::string_view name) {
  (void)model::update_store_index([&](model::StoreIndex& index) {
    // Stops at the maximum, since wrapping to 0 would make the newest use look like the oldest.
    // The tick moves even when `name` matches no entry.
    if (index.tick != std::numeric_limits<std::uint64_t>::max()) ++index.tick;
    if (auto key = model::resolve_store_key(index, name)) {
      for (auto& entry : index.entries) {
        if (entry.key == *key) {
          entry.last_used = index.tick;
          break;
        }
      }
    }
    return true;
  });
}

}  // namespace

std::shared_ptr<const OnnxSession> OnnxSessionCache::find(const fs::path& directory) const {
  std::lock_guard lock(mutex_);
  // The key is the path text itself: "a" and "./a" are separate entries.
  auto found = sessions_.find(directory.native());
  return found == sessions_.end() ? nullptr : found->second;
}

void OnnxSessionCache::insert(const fs::path& directory, std::shared_ptr<const OnnxSession> session) {
  // Must be declared before the lock, because locals are destroyed in reverse order. Otherwise the
  // last reference to a session could be torn down while other threads wait for the mutex.
  std::shared_ptr<const OnnxSession> replaced;  // released after the lock
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[directory.native()];
  replaced = std::move(slot);
  slot = std::move(session);
}

std::size_t OnnxSessionCache::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// The number as llama.cpp's reader takes it, but 0 too: ONNX Runtime then chooses its own
// count. Anything else goes to that reader, which says a refused value once and gives the
// processors.
int onnx_thread_count() {
  const std::optional<std::string> raw = env_get("CORVANE_THREADS");
  if (raw && !raw->empty()) {
    if (auto value = llama::parse_setting_number(*raw, std::numeric_limits<std::uint32_t>::max())) {
      // The reader admits values up to 2^32 - 1, so they are capped to fit an int: 4000000000
      // becomes 2147483647.
      return static_cast<int>(std::min<std::uint64_t>(*value, std::numeric_limits<std::int32_t>::max()));
    }
  }
  return llama::llama_threads();
}

Result<std::shared_ptr<const OnnxSession>> load_onnx_session(OnnxSessionCache& cache, std::string_view name,
                                                              const fs::path& file, const fs::path& directory) {
  // The small files come first, so a directory lacking one fails before the graph is opened.
  auto config = read_onnx_model_config(directory);
  if (!config) return fail(config.error());
  auto tokenizer = read_tokenizer(directory);
  if (!tokenizer) return fail(tokenizer.error());
  auto session = open_ort_session(file, onnx_thread_count());
  if (!session) {
    return fail(EngineError::ai(fmt::format("load {} failed: {} — corrupt download? Delete the model dir to re-provision",
                                            file.string(), session.error().message())));
  }
  // Needs the session and the head counts, so it has to run before both are moved into the record
  // below.
  auto layout = check_graph_layout(**session, config->num_key_value_heads, config->head_dim);
  if (!layout) return fail(layout.error());
  auto loaded = std::make_shared<const OnnxSession>(OnnxSession{std::move(*tokenizer), std::move(*config),
                                                                std::move(*session),
                                                                std::make_shared<const OnnxGraphLayout>(std::move(*layout))});
  mark_model_used(name);
  cache.insert(directory, loaded);
  return loaded;
}

}  // namespace corvane::llm::onnx
