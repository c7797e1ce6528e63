/*
 * Keeps playbooks in a table by id and saves them as one document. Loading replaces the table's
 * contents; saving copies them out, turns the copy into JSON and writes it under the configured
 * directory. The table lock is taken inside the members that touch the table, so none of them may
 * be called with it held.
 */
#include "memory/playbook_store.h"

#include <mutex>

#include "memory/memory_document.h"

namespace corvane::memory {

PlaybookStore::PlaybookStore() : playbooks_(new_seeded_table<Playbook>()) {}

void PlaybookStore::set_playbook_store_dir(const std::filesystem::path& dir) { dir_.set(dir); }

std::optional<std::filesystem::path> PlaybookStore::dir() const { return dir_.get(); }

void PlaybookStore::clear_playbooks() {
  std::unique_lock lock(playbooks_lock_);
  playbooks_.clear();
}

std::vector<Playbook> PlaybookStore::list_playbooks() const {
  std::shared_lock lock(playbooks_lock_);
  std::vector<Playbook> playbooks;
  playbooks.reserve(playbooks_.size());
  for (const auto& [id, playbook] : playbooks_) playbooks.push_back(playbook);
  return playbooks;
}

// One write lock covers both emptying and refilling, so a reader sees the old set or the new one,
// not a part.
void PlaybookStore::replace_playbooks(std::vector<Playbook> playbooks) {
  std::unique_lock lock(playbooks_lock_);
  playbooks_.clear();
  for (auto& playbook : playbooks) {
    // Copied first because the playbook, id included, is moved from in the next call.
    std::string id = playbook.id;
    playbooks_.insert_or_assign(std::move(id), std::move(playbook));
  }
}

Result<void> PlaybookStore::save_playbooks() const {
  const std::optional<std::filesystem::path> base = dir();
  if (!base) return {};
  const std::filesystem::path folder = *base / "memory_v2";
  if (auto created = create_memory_dir(folder); !created) return created;
  // The read lock is released when list_playbooks returns, before any text is built.
  PersistedPlaybooks document{.version = 1, .playbooks = list_playbooks()};
  return save_memory_document(folder / "playbooks.json", persisted_playbooks_json(document),
                              platform::TemporaryName::AfterName, &saved_);
}

std::uint64_t PlaybookStore::table_seed() const {
  std::shared_lock lock(playbooks_lock_);
  return memory::table_seed(playbooks_);
}

}  // namespace corvane::memory
