#include "roles/catalog/roles_catalog.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "core/version_compare.h"
#include "invocation/gateway/embed_text.h"
#include "published_config/current_config.h"
#include "roles/catalog/catalog_store.h"
#include "roles/catalog/minisign_check.h"
#include "roles/catalog/pack_sync.h"
#include "roles/catalog/role_set.h"
#include "core/process_slot.h"

namespace corvane::roles {
namespace {

constexpr std::string_view kCatalogLog = "corvane_engine::cli::role_rules";

ProcessSlot<const RoleCatalog>& live_cell() {
  static ProcessSlot<const RoleCatalog> cell;
  return cell;
}

// The cached pack, checked again as a fresh one is (signature with the built-in key, reader,
// product); the engine bounds are not checked again. Why it was refused otherwise.
tl::expected<RolesPack, std::string> verified_cached_pack(const CachedPack& cached) {
  if (!cached.signature) return tl::unexpected(std::string("no stored signature"));
  const auto trust = roles_pack_trust();
  if (auto problem = verify_minisign(cached.bytes, *cached.signature, trust->public_key, trust->key_id)) {
    return tl::unexpected(RolesPackError::signature(std::move(*problem)).display());
  }
  auto pack = parse_roles_pack(cached.bytes);
  if (!pack) return tl::unexpected(RolesPackError::malformed(pack.error().message()).display());
  if (pack->product != "roles") {
    return tl::unexpected(
        RolesPackError::malformed(fmt::format("product '{}' is not 'roles'", pack->product)).display());
  }
  return std::move(*pack);
}

// The cached pack when it verifies and is newer than `fetched`: a validly signed older pack
// replayed by the origin must not roll the catalogue back.
std::optional<RolesPack> newer_cached_pack(const std::filesystem::path& directory, const RolesPack& fetched) {
  auto cached = load_cached_pack(directory);
  if (!cached) return std::nullopt;
  auto pack = verified_cached_pack(*cached);
  if (!pack || compare_versions(fetched.pack_version, pack->pack_version) >= 0) return std::nullopt;
  log_warn(kCatalogLog, fmt::format("[role_rules] fetched pack {} is older than the cached pack {} \xe2\x80\x94 "
                                "keeping the cached pack",
                                fetched.pack_version, pack->pack_version));
  return std::move(*pack);
}

// A verified pack: fresh (and then cached with its signature) unless the cached one is newer,
// else the cached one. None when neither can be had; every way is logged.
std::optional<RolesPack> obtain_pack(const std::filesystem::path& directory, std::stop_token stop) {
  auto synced = sync_roles_pack(std::move(stop));
  if (synced) {
    if (auto newer = newer_cached_pack(directory, synced->pack)) return newer;
    // A pack that cannot be cached still serves this process.
    (void)store_cached_pack(directory, synced->pack.pack_version, synced->bytes, synced->signature);
    return std::move(synced->pack);
  }
  log_warn(kCatalogLog, fmt::format("[role_rules] pack sync failed ({}) — trying the cached last-good pack",
                                synced.error().display()));
  if (auto cached = load_cached_pack(directory)) {
    auto pack = verified_cached_pack(*cached);
    if (pack) return std::move(*pack);
    log_warn(kCatalogLog, fmt::format("[role_rules] cached pack refused ({})", pack.error()));
  }
  log_warn(kCatalogLog, "[role_rules] no verified pack available — roles inactive this boot");
  return std::nullopt;
}

void apply_cached_customer_rules(RoleSet& set) {
  auto cached = published_config::current_published_config();
  if (cached && !cached->role_rules.is_null()) apply_config_role_rules(set, cached->role_rules);
}

// A new catalog from the role set: every role embedded in one request (a failure leaves the
// catalog signal-only), admitted with its vector in the set's order, then stored.
Result<RoleCatalog> build_catalog(const RoleSet& set, const std::filesystem::path& directory, std::stop_token stop) {
  std::vector<std::string> texts;
  texts.reserve(set.roles.size());
  for (const RoleRuleSet& role : set.roles) texts.push_back(role.selection.embedding_text);
  auto embedded = invocation::gateway::embed_texts_with_dim(texts, kRoleVectorDim, std::move(stop));
  std::vector<std::vector<float>> vectors;
  if (embedded) {
    vectors = std::move(*embedded);
  } else {
    log_warn(kCatalogLog, fmt::format("[role_rules] embed build failed ({}) — signal-only index", embedded.error().display()));
    vectors.resize(set.roles.size());
  }
  RoleCatalog catalog(set.pack_version);
  for (std::size_t i = 0; i < std::min(set.roles.size(), vectors.size()); ++i) {
    if (auto refused = add_role_to_catalog(catalog, set.roles[i], std::move(vectors[i]))) {
      return fail(EngineError::validation(std::move(*refused)));
    }
  }
  if (auto persisted = persist_role_catalog(catalog, directory, now_rfc3339()); !persisted) {
    log_warn(kCatalogLog,
             fmt::format("[role_rules] persist failed (will rebuild next start): {}", persisted.error().display()));
  }
  return catalog;
}

// The stored catalog for the set's pack version with the bases of new customer roles
// admitted (without vectors), else a newly built one.
Result<RoleCatalog> reload_or_build(const RoleSet& set, const std::filesystem::path& directory, std::stop_token stop) {
  auto stored = load_role_catalog(directory, set.pack_version);
  if (!stored) return fail(stored.error());
  if (!*stored) return build_catalog(set, directory, std::move(stop));
  RoleCatalog catalog = std::move(**stored);
  for (const ConfigRoleBinding& binding : set.bindings) {
    // A base the catalog refuses stays out; the stored roles serve.
    if (!catalog.roles.contains(binding.base.id)) (void)add_role_to_catalog(catalog, binding.base, {});
  }
  return catalog;
}

}  // namespace

std::shared_ptr<const RoleCatalog> live_role_catalog() { return live_cell().get(); }

bool publish_role_catalog(RoleCatalog catalog) {
  return live_cell().install_once(std::make_shared<const RoleCatalog>(std::move(catalog)));
}

Result<void> init_roles_catalog(std::stop_token stop) {
  if (live_role_catalog()) return {};
  const auto directory = config::resolve_data_dir("CORVANE_ROLES_DIR", "roles");
  auto pack = obtain_pack(directory, stop);
  if (!pack) return {};
  auto set = build_role_set(*pack);
  if (!set) return fail(EngineError::validation(std::move(set.error())));
  apply_cached_customer_rules(*set);
  auto catalog = reload_or_build(*set, directory, stop);
  if (!catalog) return fail(catalog.error());
  for (const ConfigRoleBinding& binding : set->bindings) {
    if (binding.overlay && binding.overlay->prompt_overlay) {
      catalog->customer_overlays[binding.base.id] = *binding.overlay->prompt_overlay;
    }
  }
  log_info(kCatalogLog, fmt::format("[role_rules] catalog live: {} roles (pack {}), {} indexed", catalog->roles.size(),
                                catalog->pack_version, catalog->vectors.size()));
  publish_role_catalog(std::move(*catalog));
  return {};
}

ScopedLiveRoleCatalogReset::ScopedLiveRoleCatalogReset() { live_cell().install(nullptr); }

ScopedLiveRoleCatalogReset::~ScopedLiveRoleCatalogReset() { live_cell().install(nullptr); }

}  // namespace corvane::roles
