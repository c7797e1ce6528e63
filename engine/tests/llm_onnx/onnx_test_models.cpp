/*
 * Builds what the decoder tests run on and collects what they produce. Models come from the build
 * tree; ModelCopy and ModelStore copy them into temporary folders, so a test can change or install
 * them without touching the originals. The store's index is written as plain JSON by install and
 * read back through the engine's own loader, while conversation and drain prepare a decoder's
 * input and gather its output.
 */
#include "onnx_test_models.h"

#include <stdlib.h>

#include "core/json.h"
#include "model/store/store_index.h"
#include "support/build_paths.h"

namespace corvane::llm::onnx::testing {

// ONNX Runtime's intra-op threads spin while they wait for each other; on a busy shared
// machine they only slow the tiny models down. One thread each, unless the run says.
const bool kOneThreadPerSession = [] { return setenv("CORVANE_THREADS", "1", 0) == 0; }();

fs::path counter_dir() { return corvane::testing::test_build_dir() / "llm_onnx" / "fixtures" / "counter"; }

fs::path layout_variant(const std::string& name) {
  return corvane::testing::test_build_dir() / "llm_onnx" / "fixtures" / "layouts" / (name + ".onnx");
}

ModelCopy::ModelCopy() : dir_(temp_.path() / "model") {
  fs::copy(counter_dir(), dir_, fs::copy_options::recursive);
}

void ModelCopy::write(const std::string& name, const std::string& content) const {
  corvane::testing::write_text(dir_ / name, content);
}

// Each call writes index.json anew from all keys recorded so far, with tick 0 and no last-use
// values, so installs belong before the run whose tick or last_used is checked.
void ModelStore::install(const std::string& key, const fs::path& model, const std::string& folder,
                         const std::string& file) {
  fs::create_directories(dir() / folder);
  fs::copy(model, dir() / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string relative = folder + "/" + file;
  // A `file` name that the model directory lacks becomes a copy of its model.onnx; file_size below
  // needs the file to exist.
  if (!fs::exists(dir() / relative)) fs::copy_file(model / "model.onnx", dir() / relative);
  indexed_.emplace_back(key, relative);
  json::Value entries = json::Value::array();
  for (const auto& [k, f] : indexed_) {
    entries.push_back({{"key", k}, {"file", f}, {"size_bytes", fs::file_size(dir() / f)}});
  }
  corvane::testing::write_text(dir() / "index.json", json::to_pretty(json::Value{{"entries", entries}, {"tick", 0}}));
}

std::uint64_t ModelStore::tick() const { return model::load_store_index().tick; }

std::uint64_t ModelStore::last_used(const std::string& key) const {
  for (const auto& entry : model::load_store_index().entries) {
    if (entry.key == key) return entry.last_used;
  }
  return 0;
}

std::vector<threads::ChatMessage> conversation(const std::vector<std::pair<std::string, std::string>>& turns) {
  std::vector<threads::ChatMessage> messages;
  for (const auto& [role, content] : turns) {
    threads::ChatMessage message;
    message.role = role;
    message.content = content;
    messages.push_back(std::move(message));
  }
  return messages;
}

Drained drain(ModelStream& stream) {
  Drained drained;
  while (auto item = stream.recv()) {
    // An error does not end the reading: it is counted, the latest one is kept, and the loop goes
    // on until recv gives nothing.
    if (!*item) {
      ++drained.errors;
      drained.error = item->error();
      continue;
    }
    if ((*item)->message) {
      drained.text += (*item)->message->content;
      ++drained.pieces;
    }
    if ((*item)->done) ++drained.done_chunks;
  }
  return drained;
}

}  // namespace corvane::llm::onnx::testing
