/*
 * Resolves a `ModelRef` to a client with its labels. An embedded reference returns the caller's
 * client at once; a catalog reference goes through the cached catalog, an id lookup and
 * `build_entry_client`, which fetches the vault key. The two process-wide caches are the only
 * state kept here, and the clients built are not among it.
 */
#include "routing/route_resolver.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "crypto/secret_bytes.h"
#include "platform/file_stamp.h"
#include "routing/catalog_client.h"
#include "routing/funded_planner.h"
#include "secrets/vault_key.h"

namespace corvane::routing {
namespace {

using Catalog = std::vector<model::CatalogEntry>;
using VaultKey = Result<crypto::SecretBytes>;

// A missing catalog reads as an empty one, every time: a home without one (most of them) pays
// a stat per lookup, not a failed open and an empty parse as well.
platform::StampedFileCache<Catalog>& catalog_cache() {
  static platform::StampedFileCache<Catalog> cache(/*keep_while_missing=*/true);
  return cache;
}

// The cached value is the whole `Result`, so a failed load comes back as a value too and callers
// must test it before using the key.
platform::StampedFileCache<VaultKey>& vault_key_cache() {
  static platform::StampedFileCache<VaultKey> cache;
  return cache;
}

std::shared_ptr<const VaultKey> current_vault_key() {
  auto path = config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog") / "secret.key";
  return vault_key_cache().get(path, [] { return secrets::load_or_create_vault_key(); });
}

}  // namespace

std::shared_ptr<const Catalog> current_model_catalog() {
  return catalog_cache().get(model::model_catalog_path(), [] { return model::load_model_catalog(); });
}

// The result points into `catalog`, so it is valid only while that vector lives unchanged.
const model::CatalogEntry* find_catalog_entry_by_id(const Catalog& catalog, std::string_view id) {
  for (const auto& entry : catalog) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const model::CatalogEntry* find_catalog_entry_by_name(const Catalog& catalog, std::string_view name) {
  for (const auto& entry : catalog) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Result<std::shared_ptr<const llm::ModelClient>> build_entry_client(const model::CatalogEntry& entry) {
  auto key = current_vault_key();
  // `key` is a pointer to a `Result`: `*key` tests whether the load succeeded, not whether the
  // pointer is set.
  if (!*key) return fail(key->error());
  return build_catalog_client(entry, (*key)->view());
}

Result<ResolvedBinding> resolve_model_ref(const std::shared_ptr<const llm::ModelClient>& embedded,
                                          const model::ModelRef& ref) {
  if (const auto* local = std::get_if<model::ModelRef::Embedded>(&ref.target)) {
    return ResolvedBinding{local->id, "embedded", embedded, true};
  }
  const auto& catalog_ref = std::get<model::ModelRef::Catalog>(ref.target);
  // Holding this pointer until the return keeps `entry` valid, even if another thread reloads the
  // catalog meanwhile.
  auto catalog = current_model_catalog();
  // Only the id is matched, so a renamed entry still resolves and reports its current name; the
  // reference's own name serves just the error text.
  const model::CatalogEntry* entry = find_catalog_entry_by_id(*catalog, catalog_ref.entry_id);
  if (!entry) {
    return fail(EngineError::ai(fmt::format("catalog model '{}' is no longer in the catalog", catalog_ref.name)));
  }
  auto client = build_entry_client(*entry);
  if (!client) return fail(client.error());
  // Must follow the error check, since it moves the built client out and puts the wrapper in its
  // place.
  if (entry->provider.is<model::Provider::PlatformFunded>()) *client = wrap_funded_planner(std::move(*client), embedded);
  return ResolvedBinding{entry->model, entry->name, std::move(*client), false};
}

}  // namespace corvane::routing
