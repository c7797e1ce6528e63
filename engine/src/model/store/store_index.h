#pragma once
// The store index (`index.json` in the models directory): which model builds are installed,
// under which file, with their size, digest, pin, configuration references and use tick;
// and the alias names of `alias.json` (alias → store key) that lookups also follow.
//
// Each user loads the index whole, changes it in memory and saves it whole; a load never fails
// (a missing, unreadable or damaged file reads as an empty index), and a save replaces the file
// by rename, so a reader always sees one whole save. Every change goes through
// `update_store_index` (model/store/store_update.h), which holds the store lock from the load to the
// save (model/store/store_lock.h). A loaded `StoreIndex` is a plain value owned by its caller.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::model {

struct StoreEntry {
  std::string key;
  std::string file;  // relative to the models directory; may contain "/"
  std::uint64_t size_bytes = 0;
  bool pinned = false;
  std::uint64_t last_used = 0;
  std::optional<std::string> digest;  // "b3:" and 64 hex digits
  std::vector<std::string> refs;      // "{config id}@{version}" of the configurations using it

  bool operator==(const StoreEntry&) const = default;
};

struct StoreIndex {
  std::vector<StoreEntry> entries;  // file order: the first match wins
  std::uint64_t tick = 0;
  std::uint32_t schema_version = 0;
  std::map<std::string, std::string, std::less<>> aliases;  // from alias.json
};

// Reads `index.json` and `alias.json` of the models directory. Never fails. An index from
// before store keys (schema_version 0) is migrated first (model/store/store_migration.h) and comes
// back with schema_version 1; when the migration changed something it is saved, under the
// store lock (taken here unless this thread holds it already, as inside `update_store_index`).
StoreIndex load_store_index();

// The load and save of `update_store_index`, which holds the store lock between them. The
// process remembers the last index it read or saved with the file's text, and a load of an
// unchanged file takes that one rather than parsing it again: `load_store_index` gets a copy,
// `load_store_index_to_change` the remembered index itself, which `save_changed_store_index`
// (a `save_store_index`) remembers again once it is written.
StoreIndex load_store_index_to_change();

// The store key of an indexed entry that `name` names: the key itself, an alias of it, or a
// store key whose older form ("{reference}" or "{reference}@{commit or tag}") is indexed.
std::optional<std::string> resolve_store_key(const StoreIndex& index, std::string_view name);

// The file of the entry `name` resolves to, when it is present (exists with a size above 0).
// An entry whose file is absolute or climbs out of the models directory gives none, so no
// name from the index opens a file outside the store.
std::optional<std::filesystem::path> installed_model_path(const StoreIndex& index, std::string_view name);
bool is_model_installed(const StoreIndex& index, std::string_view name);

// Removes from every entry each reference of configuration `config_id` (each one starting
// with "{config_id}@"), except a reference equal to `keep_ref`; other references keep their
// order. Returns the keys of the entries that held references before and hold none now, so
// a caller can collect exactly what it dereferenced.
std::vector<std::string> drop_config_refs(StoreIndex& index, std::string_view config_id,
                                          std::string_view keep_ref = {});

// Records a model: `entry` replaces every entry with its key and goes at the end. From the
// first old entry it keeps the references it lacks (after its own, in their order) and, when
// it has no digest, the old digest; the old pin and use tick are not carried over.
void upsert_store_entry(StoreIndex& index, StoreEntry entry);

// Takes out of the index, in order, every entry that has no references, is not pinned, has
// a digest and whose key is not in `keep`; the rest stay in order. An entry without a digest
// was placed by hand and is never collected. The caller removes the files and saves.
std::vector<StoreEntry> partition_store_entries(StoreIndex& index, const std::vector<std::string>& keep);

// Writes `index.json` (pretty, members "entries", "tick", "schema_version"; aliases stay in
// `alias.json`) through `index.json.tmp` and a rename, creating the models directory first.
// Io errors whose message is one of "create {dir}: {cause}", "write index: {cause}",
// "commit index: {cause}"; a failed write or rename leaves the previous file in place.
Result<void> save_store_index(const StoreIndex& index);
Result<void> save_changed_store_index(StoreIndex index);

}  // namespace corvane::model
