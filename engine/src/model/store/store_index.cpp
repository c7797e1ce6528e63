#include "model/store/store_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/status_line.h"
#include "model/store/alias_table.h"
#include "model/store/store_file.h"
#include "model/store/store_json.h"
#include "model/store/store_key.h"
#include "model/store_layout.h"
#include "model/store/store_lock.h"
#include "model/store/store_migration.h"
#include "model/store/store_recovery.h"
#include "platform/corrupt_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelVersion;

constexpr std::string_view kStoreIndexLog = "corvane_engine::model";

// The whole file read into the front of `buffer`, which keeps its size from read to read so
// that a read clears none of it again; none when the file cannot be read.
std::optional<std::string_view> read_file_into(const fs::path& path, std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t have = 0;
  bool good = true;
  while (true) {
    if (buffer.size() - have < 65536) buffer.resize(std::max(buffer.size() * 2, have + 65536));
    const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
    if (got < 0 && errno == EINTR) continue;
    good = got >= 0;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (!good) return std::nullopt;
  return std::string_view(buffer.data(), have);
}

// `index.json` as it is; an empty index when it is missing or unreadable, and `damaged` when it
// does not parse. Every model lookup reads it whole, so each thread keeps its buffer rather
// than take megabytes afresh from the system on each read of a large index.
struct IndexRead {
  StoreIndex index;
  bool damaged = false;
};

// The index as this process last read or saved it, with the file text it was read from or
// saved as. A load that finds the file holding the same bytes takes the index from here
// rather than parsing the text again: the text fixes the index, so this can never serve a
// stale one, whoever wrote the file meanwhile. Shared by the process's threads.
class RememberedIndex {
 public:
  static RememberedIndex& instance() {
    static RememberedIndex remembered;
    return remembered;
  }

  // The index read from `text`, when it is the text remembered: a copy, or the index itself
  // (forgotten here then) for a caller that saves it back.
  std::optional<StoreIndex> find(std::string_view text, bool take) {
    std::lock_guard guard(mutex_);
    if (!index_ || text != text_) return std::nullopt;
    if (!take) return *index_;
    std::optional<StoreIndex> taken = std::move(index_);
    index_.reset();
    return taken;
  }

  // `index` must be what `text` reads as (its aliases aside, which are dropped).
  void remember(std::string_view text, StoreIndex index) {
    index.aliases.clear();
    std::lock_guard guard(mutex_);
    text_.assign(text);
    index_ = std::move(index);
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::optional<StoreIndex> index_;
};

// `take`: the caller saves the index back (`save_changed_store_index`), so the remembered one
// is handed over rather than copied.
IndexRead read_index_file(bool take = false) {
  thread_local std::string buffer;
  const auto text = read_file_into(models_dir() / "index.json", buffer);
  if (!text) return {};
  if (auto known = RememberedIndex::instance().find(*text, take)) return {std::move(*known)};
  auto parsed = parse_store_index(*text);
  if (!parsed) return {{}, true};
  RememberedIndex::instance().remember(*text, *parsed);
  return {std::move(*parsed)};
}

// Load step for an index from before store keys: the migration runs, and its changes are
// saved, under the store lock; the index is read again once the lock is held, since another
// process may have migrated it meanwhile. Without the lock the index stays as read (its
// legacy keys still resolve) and the next load tries again.
StoreIndex migrate_at_load(StoreIndex index) {
  if (!migration_may_change(index)) {
    index.schema_version = 1;
    return index;
  }
  auto lock = StoreLock::acquire();
  if (!lock) {
    log_warn(kStoreIndexLog, fmt::format("store index not migrated: {}", lock.error().display()));
    return index;
  }
  if (!lock->nested()) {
    IndexRead again = read_index_file();
    if (again.damaged) return index;
    index = std::move(again.index);
    if (index.schema_version != 0) return index;
  }
  const bool changed = migrate_store_index(index);
  index.schema_version = 1;
  if (changed) (void)save_store_index(index);
  return index;
}

// A damaged index is never read as empty and then overwritten (the user would fetch gigabytes
// again): under the store lock, and only if it is still damaged once the lock is held, it is
// kept aside as "index.json.corrupt" (numbered when one exists), and the entries found again
// from the files present are migrated to store keys and saved. Without the lock, or when the
// file cannot be moved, the rebuilt entries serve this load and the file is left as it is.
StoreIndex recover_damaged_index() {
  const fs::path path = models_dir() / "index.json";
  auto lock = StoreLock::acquire();
  if (!lock) {
    log_warn(kStoreIndexLog, fmt::format("models index {} does not parse and the store lock could not be taken: {}",
                                     path.string(), lock.error().display()));
    return rebuild_index_from_files(models_dir());
  }
  if (!lock->nested()) {
    if (IndexRead again = read_index_file(); !again.damaged) return std::move(again.index);
  }
  StoreIndex rebuilt = rebuild_index_from_files(models_dir());
  auto aside = platform::keep_corrupt_file_aside(path);
  if (!aside) {
    status_warning(fmt::format("models index {} does not parse and could not be kept aside ({}); it is left as it is",
                               path.string(), aside.error().message()));
    return rebuilt;
  }
  (void)migrate_store_index(rebuilt);
  rebuilt.schema_version = 1;
  auto saved = save_store_index(rebuilt);
  status_warning(fmt::format("models index {} does not parse; kept it as {} and found {} models again from the files "
                             "present{}",
                             path.string(), aside->filename().string(), rebuilt.entries.size(),
                             saved ? "" : fmt::format(" (not saved: {})", saved.error().message())));
  return rebuilt;
}

const StoreEntry* entry_with_key(const StoreIndex& index, std::string_view key) {
  for (const auto& entry : index.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// True when the relative path stays inside the directory it is joined to.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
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

}  // namespace

namespace {

StoreIndex load_store_index_with(bool take_remembered) {
  IndexRead read = read_index_file(take_remembered);
  StoreIndex index = read.damaged ? recover_damaged_index() : std::move(read.index);
  if (index.schema_version == 0) index = migrate_at_load(std::move(index));
  index.aliases = load_alias_table().aliases;
  return index;
}

}  // namespace

StoreIndex load_store_index() { return load_store_index_with(false); }

StoreIndex load_store_index_to_change() { return load_store_index_with(true); }

std::optional<std::string> resolve_store_key(const StoreIndex& index, std::string_view name) {
  if (entry_with_key(index, name)) return std::string(name);
  if (auto alias = index.aliases.find(name); alias != index.aliases.end() && entry_with_key(index, alias->second)) {
    return alias->second;
  }
  if (auto parts = parse_model_store_key(name)) {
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
  if (!entry || !stays_inside(fs::path(entry->file))) return std::nullopt;
  fs::path path = models_dir() / entry->file;
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error || size == 0) return std::nullopt;
  return path;
}

bool is_model_installed(const StoreIndex& index, std::string_view name) {
  return installed_model_path(index, name).has_value();
}

std::vector<std::string> drop_config_refs(StoreIndex& index, std::string_view config_id, std::string_view keep_ref) {
  const std::string prefix = fmt::format("{}@", config_id);
  std::vector<std::string> emptied;
  for (auto& entry : index.entries) {
    if (entry.refs.empty()) continue;
    std::erase_if(entry.refs, [&](const std::string& ref) { return ref.starts_with(prefix) && ref != keep_ref; });
    if (entry.refs.empty()) emptied.push_back(entry.key);
  }
  return emptied;
}

void upsert_store_entry(StoreIndex& index, StoreEntry entry) {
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
    bool collect = entry.refs.empty() && !entry.pinned && entry.digest.has_value() &&
                   std::find(keep.begin(), keep.end(), entry.key) == keep.end();
    (collect ? taken : kept).push_back(std::move(entry));
  }
  index.entries = std::move(kept);
  return taken;
}

namespace {

// The text of the last save on this thread: kept, as in `read_index_file`.
std::string& store_index_save_text() {
  thread_local std::string text;
  return text;
}

}  // namespace

Result<void> save_store_index(const StoreIndex& index) {
  std::string& text = store_index_save_text();
  serialize_store_index(index, text);
  return replace_store_file("index.json", "index", text);
}

Result<void> save_changed_store_index(StoreIndex index) {
  std::string& text = store_index_save_text();
  // Text repaired on the way out reads back as something else: such an index is not kept.
  const bool as_written = serialize_store_index(index, text);
  auto saved = replace_store_file("index.json", "index", text);
  if (saved && as_written) RememberedIndex::instance().remember(text, std::move(index));
  return saved;
}

}  // namespace corvane::model
