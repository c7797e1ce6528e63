#pragma once
// catalog.db in the roles directory: the last verified roles pack with its signature (the
// fallback when the release service cannot be reached), and the built role catalog with its
// vectors, so that a start with an unchanged pack version reloads the catalog instead of
// embedding every role again.
//
// Every operation opens its own connection (5000 ms busy wait), runs on the caller's thread
// and closes it before returning. Replacing the pack cache, and replacing the stored catalog,
// each run in one transaction: an interrupted write leaves what was stored before whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "roles/catalog/role_catalog.h"
#include "storage/sqlite_db.h"

namespace corvane::roles {

inline constexpr std::string_view kRolesDbFileName = "catalog.db";
// The embedding model recorded for the stored vectors.
inline constexpr std::string_view kRoleEmbedModel = "bge-large-en-v1.5";

struct CachedPack {
  std::string version;
  std::string bytes;                     // the pack as it was fetched, unchanged
  std::optional<std::string> signature;  // none when its row is missing or unreadable
};

// `<directory>/catalog.db` for reading and writing, created when absent (the directory must
// exist); Database "open roles catalog.db: {}".
Result<storage::SqliteDb> open_roles_db(const std::filesystem::path& directory);

// The cached pack; none on any problem (no row, a value of another type, no database).
std::optional<CachedPack> load_cached_pack(const std::filesystem::path& directory);

// Replaces the cached pack and its signature. Creates the directory first ("create roles dir:
// {}"); "pack cache insert: {}" and "pack signature insert: {}" when a row cannot be written.
Result<void> store_cached_pack(const std::filesystem::path& directory, std::string_view version,
                               std::string_view bytes, std::string_view signature);

// The stored catalog, reloaded with the same ordinals; none when catalog.db is absent (nothing
// is created then) or holds no catalog for `expected_pack_version` at 1024 dimensions.
// Errors: Database for an unreadable row, Serialization for a stored role that does not read,
// Validation "reload role: {}" for one the catalog refuses. Never a partial catalog.
Result<std::optional<RoleCatalog>> load_role_catalog(const std::filesystem::path& directory,
                                                     std::string_view expected_pack_version);

// Replaces the stored catalog with `catalog` (its customer overlays are not stored), writing
// `index_meta` last with `built_at` as given. Errors: "create roles dir: {}", "roles clear:
// {}", "roles insert: {}", "role vectors insert: {}", "index_meta insert: {}".
Result<void> persist_role_catalog(const RoleCatalog& catalog, const std::filesystem::path& directory,
                                  std::string_view built_at);

}  // namespace corvane::roles
