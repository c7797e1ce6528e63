#include "model/store/store_migration.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "model/store/alias_table.h"
#include "model/builtin_role_models.h"
#include "model/model_file_move.h"
#include "model/source_spec.h"
#include "model/store/store_key.h"
#include "model/store_layout.h"
#include "net_guard/url.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;

constexpr std::string_view kKeyScheme = "mel1|";

bool is_legacy(const StoreEntry& entry) { return !entry.key.starts_with(kKeyScheme); }

// "{reference}@{revision}": a revision that is neither empty nor holds "/" (a reference such
// as "a/b@x/y" is a path, not a revision); 40 hex digits pin a commit, anything else is a tag.
void split_legacy_key(std::string_view key, StoreKeyParts& parts) {
  const auto at = key.rfind('@');
  if (at != std::string_view::npos && at != 0 && at + 1 != key.size() &&
      key.substr(at + 1).find('/') == std::string_view::npos) {
    std::string revision(key.substr(at + 1));
    parts.reference = std::string(key.substr(0, at));
    parts.version = is_commit_id(revision) ? ModelVersion::pinned(std::move(revision))
                                           : ModelVersion::tag(std::move(revision));
    return;
  }
  parts.reference = std::string(key);
  parts.version = ModelVersion::latest();
}

// The format a legacy file shows: an Ollama store file or a ".gguf" file is GGUF; a file in a
// store directory has its format at the front of the directory's name. None for anything else.
std::optional<WeightFormat> legacy_format(std::string_view file) {
  if (file.ends_with(".ollama")) return WeightFormat::Gguf;
  if (auto slash = file.find('/'); slash != std::string_view::npos) {
    std::string_view directory = file.substr(0, slash);
    return parse_weight_format(directory.substr(0, directory.find("--")));
  }
  if (file.ends_with(".gguf")) return WeightFormat::Gguf;
  return std::nullopt;
}

RegistryKind legacy_registry(std::string_view file, std::string_view reference) {
  if (file.ends_with(".ollama")) return RegistryKind::OllamaLibrary;
  if (!net_guard::is_web_url(reference)) return RegistryKind::HuggingFace;
  return model_hub_path(reference) ? RegistryKind::HuggingFace : RegistryKind::DirectUrl;
}

// Moves a flat file (a name without "/") into its store directory; the new file, or none when
// it stays where it is.
std::optional<std::string> relocate(const StoreEntry& entry, const StoreKeyParts& parts) {
  if (entry.file.find('/') != std::string::npos) return std::nullopt;
  std::string directory;
  if (entry.file.ends_with(".ollama")) {
    const std::string path = ollama_store_path(parts.reference);
    directory = path.substr(0, path.find('/'));
  } else {
    directory = store_dir_for_key(parts);
  }
  if (directory.empty()) return std::nullopt;
  std::string file = fmt::format("{}/{}", directory, entry.file);
  const fs::path models = models_dir();
  if (!move_model_file(models / entry.file, models / file)) return std::nullopt;
  return file;
}

// Re-keys (and, for a flat file, moves) one legacy entry; true when it changed.
bool migrate_entry(StoreEntry& entry, AliasTable& aliases, bool& aliases_changed) {
  auto format = legacy_format(entry.file);
  if (!format) return false;
  StoreKeyParts parts;
  split_legacy_key(entry.key, parts);
  parts.format = *format;
  parts.registry = legacy_registry(entry.file, parts.reference);
  bool changed = false;
  if (auto moved = relocate(entry, parts)) {
    entry.file = std::move(*moved);
    changed = true;
  }
  std::string key = format_model_store_key(parts);
  if (key != entry.key) {
    aliases_changed |= set_alias(aliases, entry.key, key);
    entry.key = std::move(key);
    changed = true;
  }
  return changed;
}

// Folds every later entry with the key of an earlier one into that first entry; true when
// any was folded.
bool merge_equal_keys(StoreIndex& index) {
  std::vector<StoreEntry> merged;
  std::unordered_map<std::string, std::size_t> first_with_key;
  for (auto& entry : index.entries) {
    auto [at, inserted] = first_with_key.try_emplace(entry.key, merged.size());
    if (inserted) {
      merged.push_back(std::move(entry));
      continue;
    }
    StoreEntry& first = merged[at->second];
    for (auto& ref : entry.refs) {
      if (std::find(first.refs.begin(), first.refs.end(), ref) == first.refs.end()) first.refs.push_back(ref);
    }
    if (!first.digest) first.digest = std::move(entry.digest);
    first.pinned = first.pinned || entry.pinned;
    first.last_used = std::max(first.last_used, entry.last_used);
  }
  const bool changed = merged.size() != index.entries.size();
  index.entries = std::move(merged);
  return changed;
}

// Moves each built-in role model's file found directly in the models directory into its
// store path; true when any moved. No entry is made for them.
bool move_builtin_flat_files() {
  bool changed = false;
  const fs::path models = models_dir();
  for (const auto& row : default_local_models()) {
    const fs::path flat = models / std::string(row.file);
    std::error_code error;
    if (!fs::exists(flat, error)) continue;
    if (move_model_file(flat, local_model_file_path(row))) changed = true;
  }
  return changed;
}

}  // namespace

bool migrate_store_index(StoreIndex& index) {
  AliasTable aliases = load_alias_table();
  bool aliases_changed = false;
  bool changed = false;
  for (auto& entry : index.entries) {
    if (is_legacy(entry) && migrate_entry(entry, aliases, aliases_changed)) changed = true;
  }
  if (merge_equal_keys(index)) changed = true;
  if (move_builtin_flat_files()) changed = true;
  if (aliases_changed) (void)save_alias_table(aliases);
  return changed;
}

bool migration_may_change(const StoreIndex& index) {
  std::set<std::string_view> keys;
  for (const auto& entry : index.entries) {
    if (is_legacy(entry) || !keys.insert(entry.key).second) return true;
  }
  const fs::path models = models_dir();
  return std::any_of(default_local_models().begin(), default_local_models().end(), [&](const BuiltinRoleModel& row) {
    std::error_code error;
    return fs::exists(models / std::string(row.file), error);
  });
}

}  // namespace corvane::model
