/*
 * Keeps the store's record of model files: loads it from disk, answers lookups by name, edits it
 * in memory and writes it back. A lookup turns a name into an entry's key, then that key into a
 * path that is checked on disk. The editing functions change only the index they are given, so
 * nothing lasts until it is saved. Aliases are joined in at load from their own table and are not
 * part of what a save writes.
 */
#include "model/store_index.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "model/alias_table.h"
#include "model/store_file.h"
#include "model/store_key.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelVersion;

// None when the file cannot be opened or a read fails; an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Takes 7 but refuses -1 and 7.0. A signed value is accepted too, as long as it is not negative.
std::optional<std::uint64_t> read_u64(const json::Value& value) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  return value.get<std::uint64_t>();
}

// The key, file and size are required. The other members keep their defaults when absent, but one
// of the wrong type refuses the whole entry.
std::optional<StoreEntry> read_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  StoreEntry entry;
  auto key = value.find("key");
  auto file = value.find("file");
  auto size = value.find("size_bytes");
  if (key == value.end() || !key->is_string() || file == value.end() || !file->is_string() || size == value.end()) {
    return std::nullopt;
  }
  auto size_bytes = read_u64(*size);
  if (!size_bytes) return std::nullopt;
  entry.key = key->get<std::string>();
  entry.file = file->get<std::string>();
  entry.size_bytes = *size_bytes;
  if (auto it = value.find("pinned"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    entry.pinned = it->get<bool>();
  }
  if (auto it = value.find("last_used"); it != value.end()) {
    auto used = read_u64(*it);
    if (!used) return std::nullopt;
    entry.last_used = *used;
  }
  if (auto it = value.find("digest"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    entry.digest = it->get<std::string>();
  }
  if (auto it = value.find("refs"); it != value.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& ref : *it) {
      if (!ref.is_string()) return std::nullopt;
      entry.refs.push_back(ref.get<std::string>());
    }
  }
  return entry;
}

// The index members by name (object form) or by position (array form); none when unreadable.
std::optional<StoreIndex> read_index(const json::Value& value) {
  const json::Value* entries = nullptr;
  const json::Value* tick = nullptr;
  const json::Value* schema = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("entries"); it != value.end()) entries = &*it;
    if (auto it = value.find("tick"); it != value.end()) tick = &*it;
    if (auto it = value.find("schema_version"); it != value.end()) schema = &*it;
  } else if (value.is_array() && value.size() <= 3) {
    // Trailing elements may be left out: an array of two sets the entries and the tick and leaves
    // the schema version at its default.
    if (value.size() > 0) entries = &value[0];
    if (value.size() > 1) tick = &value[1];
    if (value.size() > 2) schema = &value[2];
  } else {
    return std::nullopt;
  }
  StoreIndex index;
  if (entries) {
    if (!entries->is_array()) return std::nullopt;
    for (const auto& item : *entries) {
      auto entry = read_entry(item);
      // One bad entry refuses the whole index, so a partly read index is never returned.
      if (!entry) return std::nullopt;
      index.entries.push_back(std::move(*entry));
    }
  }
  if (tick) {
    auto read = read_u64(*tick);
    if (!read) return std::nullopt;
    index.tick = *read;
  }
  if (schema) {
    auto read = read_u64(*schema);
    // Checked before the cast, which would turn 4294967296 into 0.
    if (!read || *read > UINT32_MAX) return std::nullopt;
    index.schema_version = static_cast<std::uint32_t>(*read);
  }
  return index;
}

// The pointer refers into `index.entries` and is good only until that vector changes.
const StoreEntry* entry_with_key(const StoreIndex& index, std::string_view key) {
  for (const auto& entry : index.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// True when the relative path stays inside the directory it is joined to.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  // Counts how deep the path is after each part. "a/../b" goes 1, 0, 1 and passes; "a/../../b"
  // reaches -1 and is refused; "." ends at 0, the directory itself, and is refused too.
  int depth = 0;
  for (const auto& part : relative) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return depth > 0;
}

json::Ordered entry_to_json(const StoreEntry& entry) {
  json::Ordered out = json::Ordered::object();
  out["key"] = entry.key;
  out["file"] = entry.file;
  out["size_bytes"] = entry.size_bytes;
  out["pinned"] = entry.pinned;
  out["last_used"] = entry.last_used;
  // A missing digest is written as null, which `read_entry` takes the same way as an absent
  // member.
  out["digest"] = entry.digest ? json::Ordered(*entry.digest) : json::Ordered(nullptr);
  out["refs"] = entry.refs;
  return out;
}

std::string serialize_store_index(const StoreIndex& index) {
  json::Ordered entries = json::Ordered::array();
  for (const auto& entry : index.entries) entries.push_back(entry_to_json(entry));
  json::Ordered out = json::Ordered::object();
  out["entries"] = std::move(entries);
  out["tick"] = index.tick;
  out["schema_version"] = index.schema_version;
  return json::to_pretty(out);
}

}  // namespace

// Reports no error: a missing, unreadable or malformed index file gives an index with no entries,
// though the aliases are still loaded.
StoreIndex load_store_index() {
  const fs::path dir = models_dir();
  StoreIndex index;
  if (auto text = read_whole(dir / "index.json")) {
    if (auto parsed = json::parse(*text)) {
      if (auto read = read_index(*parsed)) index = std::move(*read);
    }
  }
  index.aliases = load_alias_table().aliases;
  return index;
}

// Tries the name as an exact key, then as an alias, then as a store key whose entry still has its
// older plain form. What it returns is always the key of an entry in the index.
std::optional<std::string> resolve_store_key(const StoreIndex& index, std::string_view name) {
  if (entry_with_key(index, name)) return std::string(name);
  // An alias whose target has no entry is passed over, so the last attempt still runs.
  if (auto alias = index.aliases.find(name); alias != index.aliases.end() && entry_with_key(index, alias->second)) {
    return alias->second;
  }
  if (auto parts = parse_model_store_key(name)) {
    // Reference "owner/name" with version "v2" looks for "owner/name@v2"; with the latest version
    // it looks for "owner/name" alone.
    std::string legacy = parts->version.kind == ModelVersion::Kind::Latest
                             ? parts->reference
                             : fmt::format("{}@{}", parts->reference, parts->version.value);
    if (entry_with_key(index, legacy)) return legacy;
  }
  return std::nullopt;
}

std::optional<fs::path> installed_model_path(const StoreIndex& index, std::string_view name) {
  auto key = resolve_store_key(index, name);
  if (!key) return std::nullopt;
  const StoreEntry* entry = entry_with_key(index, *key);
  // The file name comes from the index file, so it is checked before joining; an absolute one
  // would replace the models directory in the join below.
  if (!entry || !stays_inside(fs::path(entry->file))) return std::nullopt;
  fs::path path = models_dir() / entry->file;
  std::error_code error;
  auto size = fs::file_size(path, error);
  // A missing file and an empty one both count as not installed.
  if (error || size == 0) return std::nullopt;
  return path;
}

bool is_model_installed(const StoreIndex& index, std::string_view name) {
  return installed_model_path(index, name).has_value();
}

std::vector<std::string> drop_config_refs(StoreIndex& index, std::string_view config_id, std::string_view keep_ref) {
  // The "@" ends the id, so dropping "chat" leaves references of "chat2" alone.
  const std::string prefix = fmt::format("{}@", config_id);
  std::vector<std::string> emptied;
  for (auto& entry : index.entries) {
    // Entries that had no references before the call are skipped, so the result names only those
    // that lost their last one here.
    if (entry.refs.empty()) continue;
    std::erase_if(entry.refs, [&](const std::string& ref) { return ref.starts_with(prefix) && ref != keep_ref; });
    if (entry.refs.empty()) emptied.push_back(entry.key);
  }
  return emptied;
}

void upsert_store_entry(StoreIndex& index, StoreEntry entry) {
  // `old` points into the vector, so its references and digest must be copied before the erase
  // below. The pin, the last use and the size come from the new entry, which ends up last in the
  // list.
  if (const StoreEntry* old = entry_with_key(index, entry.key)) {
    for (const auto& ref : old->refs) {
      if (std::find(entry.refs.begin(), entry.refs.end(), ref) == entry.refs.end()) entry.refs.push_back(ref);
    }
    if (!entry.digest) entry.digest = old->digest;
  }
  std::erase_if(index.entries, [&](const StoreEntry& existing) { return existing.key == entry.key; });
  index.entries.push_back(std::move(entry));
}

std::vector<StoreEntry> partition_store_entries(StoreIndex& index, const std::vector<std::string>& keep) {
  std::vector<StoreEntry> taken;
  std::vector<StoreEntry> kept;
  for (auto& entry : index.entries) {
    // An entry is taken only when nothing refers to it, it is not pinned, its digest is known and
    // its key is not in `keep`. An entry without a digest therefore always stays. Both lists keep
    // the original order, and deleting the files of the taken entries is left to the caller.
    bool collect = entry.refs.empty() && !entry.pinned && entry.digest.has_value() &&
                   std::find(keep.begin(), keep.end(), entry.key) == keep.end();
    (collect ? taken : kept).push_back(std::move(entry));
  }
  index.entries = std::move(kept);
  return taken;
}

// Replaces the whole file with this index, so the caller must hold the store lock from its load to
// here or lose what others saved in between.
Result<void> save_store_index(const StoreIndex& index) {
  return replace_store_file("index.json", "index", serialize_store_index(index));
}

}  // namespace corvane::model
