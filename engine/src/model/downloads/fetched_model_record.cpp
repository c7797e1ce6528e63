#include "model/downloads/fetched_model_record.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "model/store/alias_table.h"
#include "model/source_spec.h"
#include "model/store/store_gc.h"
#include "model/store/store_key.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ModelVersion;

// The key of the build the download pinned, when the source follows a moving revision and
// the download reported the commit it took.
std::optional<std::string> pinned_key(const ModelSource& source, const ProvisionedModel& provisioned) {
  if (!provisioned.revision || source.revision.kind == ModelVersion::Kind::Pinned) return std::nullopt;
  published_config::ModelSpec spec = model_spec_from_source(source);
  spec.version = ModelVersion::pinned(*provisioned.revision);
  return format_model_store_key(normalize_model_key_parts(spec));
}

// Replaces the fresh file by a hard link to the file of the first entry holding the same
// bytes. Quietly does nothing when that is unsafe or fails: the store then keeps two copies.
void share_identical_file(const StoreIndex& index, const std::string& key, const ProvisionedModel& provisioned) {
  auto same = std::find_if(index.entries.begin(), index.entries.end(),
                           [&](const StoreEntry& entry) { return entry.digest == provisioned.digest; });
  if (same == index.entries.end() || same->key == key || same->file == provisioned.path) return;
  auto existing = store_file_path(same->file);
  auto fresh = store_file_path(provisioned.path);
  if (!existing || !fresh || *existing == *fresh) return;
  std::error_code error;
  if (!fs::is_regular_file(*existing, error) || !fs::is_regular_file(*fresh, error)) return;
  const fs::path staged = fresh->string() + ".dedup";
  fs::remove(staged, error);
  fs::create_hard_link(*existing, staged, error);
  if (!error) fs::rename(staged, *fresh, error);
  if (error) fs::remove(staged, error);
}

std::uint64_t declared_size_bytes(double approx_size_gb) {
  const double bytes = approx_size_gb * 1e9;
  if (!(bytes > 0)) return 0;
  if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace

std::string record_fetched_model(StoreIndex& index, const ModelSource& source, const ProvisionedModel& provisioned,
                                 const std::vector<std::string>& refs) {
  std::string key = model_store_key_for_spec(source);
  // A declared digest fixes the bytes whatever the revision, so only an undeclared model
  // follows the commit its download took.
  if (!source.digest) {
    if (auto pinned = pinned_key(source, provisioned); pinned && *pinned != key) {
      set_store_alias(index, key, *pinned);
      key = std::move(*pinned);
    }
  }
  // The entry always carries the BLAKE3 of the installed file, never the declared text: a
  // declaration is checked against the bytes, not against itself.
  if (provisioned.digest) share_identical_file(index, key, provisioned);

  std::uint64_t size_bytes = declared_size_bytes(source.approx_size_gb);
  if (source.kind != ModelArtifactKind::Ollama) {
    if (std::uint64_t stored = stored_size_bytes(provisioned.path); stored != 0) size_bytes = stored;
  }
  const std::uint64_t tick = index.tick == std::numeric_limits<std::uint64_t>::max() ? index.tick : index.tick + 1;
  upsert_store_entry(index, StoreEntry{.key = key,
                                       .file = provisioned.path,
                                       .size_bytes = size_bytes,
                                       .pinned = false,
                                       .last_used = tick,
                                       .digest = provisioned.digest,
                                       .refs = refs});
  index.tick = tick;
  return key;
}

}  // namespace corvane::model
