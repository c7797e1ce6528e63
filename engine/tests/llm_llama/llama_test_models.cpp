/*
 * Fills a throwaway model store and turns conversations and reply streams into plain values that
 * tests can compare. Models are linked in, not copied, so installing one costs no disk space for
 * the weights.
 */
#include "llama_test_models.h"

#include <stdlib.h>

#include <fmt/format.h>

#include "core/json.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"

namespace corvane::llm::llama::testing {

// llama.cpp's worker threads spin while they wait for each other; on a busy shared machine
// several per context only slow the tiny models down. One thread each, unless the run says.
const bool kOneThreadPerContext = [] { return setenv("CORVANE_THREADS", "1", 0) == 0; }();

// The role has to name a built-in row, because the returned row is dereferenced directly.
void ModelStore::install_builtin(const std::string& role, const fs::path& model) {
  const auto* row = model::default_local_model(role);
  fs::path target = model::local_model_file_path(*row);
  fs::create_directories(target.parent_path());
  // Creating a symlink fails if the name is taken, so an earlier link goes first. Removing a link
  // leaves the model it points to untouched.
  fs::remove(target);
  fs::create_symlink(model, target);
}

// The whole index is written again from the list kept in the store, so models installed earlier
// stay in it. Installing a key twice adds a second entry.
void ModelStore::install_indexed(const std::string& key, const fs::path& model, const std::string& file) {
  fs::path target = dir() / file;
  fs::create_directories(target.parent_path());
  fs::remove(target);
  fs::create_symlink(model, target);
  indexed_.emplace_back(key, file);
  json::Value entries = json::Value::array();
  for (const auto& [k, f] : indexed_) {
    entries.push_back({{"key", k}, {"file", f}, {"size_bytes", fs::file_size(target)}});
  }
  corvane::testing::write_text(dir() / "index.json", json::to_pretty(json::Value{{"entries", entries}}));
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

// An error item does not stop the reading, so a test can count errors and done chunks and notice
// an extra one. If there are several errors, the last is kept.
Drained drain(ModelStream& stream) {
  Drained drained;
  while (auto item = stream.recv()) {
    if (!*item) {
      ++drained.errors;
      drained.error = item->error();
    } else {
      if ((*item)->message) drained.text += (*item)->message->content;
      if ((*item)->done) {
        ++drained.done_chunks;
        drained.done = true;
      }
    }
    // The item is moved away only after its text and flags have been read.
    drained.items.push_back(std::move(*item));
  }
  return drained;
}

}  // namespace corvane::llm::llama::testing
