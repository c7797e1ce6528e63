#pragma once
// The playbooks of one configuration's memory, by id, and the directory whose
// "memory_v2/playbooks.json" holds them. Playbooks come only from a loaded document and are
// carried unchanged to the next save.
//
// Shared by every task of the configuration; every member is safe from any thread. The table
// and the directory each have their own read-write lock, never held together, and no lock is
// held while a file is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/error.h"
#include "memory/playbook_records.h"
#include "memory/memory_document.h"
#include "memory/seeded_table.h"

namespace corvane::memory {

class PlaybookStore {
 public:
  // Empty, with a freshly seeded table and no directory.
  PlaybookStore();

  // Replaces the directory set earlier; creates nothing on disk.
  void set_playbook_store_dir(const std::filesystem::path& dir);
  std::optional<std::filesystem::path> dir() const;

  void clear_playbooks();
  // Copies of every playbook, in the table's (unspecified) order.
  std::vector<Playbook> list_playbooks() const;
  // Puts loaded playbooks in place of everything held, by id; a later playbook with an
  // earlier one's id replaces it.
  void replace_playbooks(std::vector<Playbook> playbooks);

  // Writes every playbook as version 1 to "memory_v2/playbooks.json" under the directory
  // (created with its parents), through "playbooks.json.tmp.{32 hex}"; succeeds without
  // writing when no directory is set, and when the text is the one its last save left there.
  // The store is never changed.
  Result<void> save_playbooks() const;

  std::uint64_t table_seed() const;

 private:
  mutable std::shared_mutex playbooks_lock_;
  SeededTable<Playbook> playbooks_;  // guarded by playbooks_lock_
  StoreDir dir_;
  mutable SavedDocumentMark saved_;
};

}  // namespace corvane::memory
