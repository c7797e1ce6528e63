#include "serve/boot/config_phase.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/plugins/hitl_compile.h"
#include "link/status_hub.h"
#include "loops/loop_manager.h"
#include "model/builtin_role_models.h"
#include "model/role_models/role_pull.h"
#include "model/store_layout.h"
#include "published_config/config_cache.h"
#include "published_config/config_fetch.h"
#include "published_config/config_resolve.h"
#include "published_config/config_selection.h"
#include "published_config/current_config.h"
#include "published_config/media_endpoint.h"
#include "published_config/secrets_pull.h"
#include "roles/retrieval/role_selection.h"
#include "routing/config_role_bindings.h"
#include "routing/role_bindings.h"
#include "routing/route_resolver.h"

namespace corvane::serve::boot {
namespace {

using published_config::ConfigFetchError;
using published_config::ResolvedConfig;

void install_storage_paths(const ResolvedConfig& config) {
  auto paths = published_storage_paths(config);
  if (!paths.empty()) {
    std::vector<std::string> entries;
    for (const auto& [name, path] : paths) entries.push_back(fmt::format("{}→{}", name, path));
    status_line(fmt::format("storage paths (published): {}", fmt::join(entries, ", ")));
  }
  config::install_published_storage_paths(std::move(paths));
}

void apply_role_bindings(const ResolvedConfig& config) {
  auto notices = apply_config_role_bindings(config);
  if (!notices.empty()) status_line(fmt::format("config role notices: {}", fmt::join(notices, "; ")));
}

void install_selections(const ResolvedConfig& config) {
  auto roles = published_config::config_selection_ids(config, "roles");
  if (!roles.empty()) {
    status_line(fmt::format("selections — role rule space restricted to {} selected role(s)", roles.size()));
  }
  roles::install_role_selection(roles);

  auto loops = published_config::config_selection_ids(config, "loops");
  if (!loops.empty()) {
    status_line(fmt::format("selections — servable loops restricted to {} selected def(s)", loops.size()));
  }
  loops::install_loop_selection(loops);
}

// The operator's own non-empty variable wins; otherwise the configuration's endpoint goes
// into the process-wide setting (never into the environment, which other threads read).
void install_media_endpoint(const ResolvedConfig& config) {
  auto variable = env_get("CORVANE_MEDIA_ENDPOINT");
  if (variable && !variable->empty()) return;
  if (!config.media.is_object()) return;
  auto endpoint = config.media.find("endpoint");
  if (endpoint == config.media.end() || !endpoint->is_string()) return;
  auto trimmed = trim_unicode(endpoint->get_ref<const std::string&>());
  if (trimmed.empty()) return;
  published_config::install_media_endpoint(std::string(trimmed));
  status_line("media provider = config endpoint (image/audio/video generation enabled)");
}

void install_for_served(const ResolvedConfig& config) {
  install_storage_paths(config);
  apply_role_bindings(config);
  published_config::write_engine_feature_flags(artery_feature_flags(config));
  install_selections(config);
  install_media_endpoint(config);
}

std::optional<ResolvedConfig> cached_config() {
  auto cached = published_config::load_cached_config();
  if (!cached) return std::nullopt;
  return std::move(cached->first);
}

ArteryOutcome served(ResolvedConfig config) {
  install_for_served(config);
  return ArteryOutcome{std::nullopt, std::move(config)};
}

}  // namespace

std::map<std::string, std::string> published_storage_paths(const ResolvedConfig& config) {
  std::map<std::string, std::string> paths;
  if (!config.paths.is_object()) return paths;
  for (const auto& [name, path] : config.paths.items()) {
    if (!path.is_string()) return {};
    paths.emplace(name, path.get<std::string>());
  }
  return paths;
}

published_config::EngineFeatureFlags artery_feature_flags(const ResolvedConfig& config) {
  auto rules = invocation::plugins::parse_approval_rules(config);
  bool enabled = std::any_of(rules.begin(), rules.end(), [](const auto& rule) { return rule.enabled; });
  return published_config::compute_engine_feature_flags(config, enabled);
}

namespace {

ArteryOutcome settle_config(const std::optional<std::string>& default_selector, std::stop_token stop) {
  if (!env_switch_on("CORVANE_CONFIG_APPLY")) {
    status_line("config apply OFF (CORVANE_CONFIG_APPLY=0) — serving defaults");
    return {std::nullopt, std::nullopt, cached_config()};
  }

  auto resolved = published_config::resolve_published_config(default_selector, std::nullopt, std::nullopt, false, stop);
  if (resolved) {
    if (!trim_unicode(resolved->config_id).empty()) published_config::pull_config_secrets(resolved->config_id, stop);
    status_line(fmt::format("config resolved — roles={}", published_config::describe_role_bindings(*resolved)));
    return served(std::move(*resolved));
  }

  const ConfigFetchError& error = resolved.error();
  if (error.kind() == ConfigFetchError::Kind::NoPublishedConfig) {
    status_line(
        "NO PUBLISHED CONFIG — refusing to serve turns until a configuration is published (Console → publish). "
        "Explicit dev bypass: CORVANE_CONFIG_APPLY=0");
    link::publish_engine_status(link::no_published_config_status());
    return ArteryOutcome{ConfigFetchError::no_published_config().display(), std::nullopt, cached_config()};
  }

  auto cached = cached_config();
  status_line(fmt::format("config resolve failed ({}) — {}", error.display(),
                          cached ? "serving last-good cached config" : "serving built-in defaults"));
  if (!cached) return {};
  return served(std::move(*cached));
}

}  // namespace

ArteryOutcome run_config_artery(const std::optional<std::string>& default_selector, std::stop_token stop) {
  ArteryOutcome outcome = settle_config(default_selector, stop);
  const published_config::ResolvedConfig* latest = outcome.latest();
  published_config::install_current_config(latest ? std::optional(*latest) : std::nullopt);
  return outcome;
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {
namespace {

// The dedicated models are catalogue models, whatever the role selections said: the catalogue
// entry of that name when there is one, else a reference by the name alone.
void bind_dedicated_model(routing::SegmentConfig& bindings, routing::RoleSlot slot,
                          const std::optional<std::string>& name) {
  if (!name) return;
  auto catalog = routing::current_model_catalog();
  const auto* entry = routing::find_catalog_entry_by_name(*catalog, *name);
  routing::set_role_binding(bindings, slot, model::ModelRef{model::ModelRef::Catalog{entry ? entry->id : *name, *name}});
}

}  // namespace

std::vector<std::string> apply_config_role_bindings(const published_config::ResolvedConfig& config) {
  auto bound = routing::bind_config_role_models(config, routing::default_segment_config());
  bind_dedicated_model(bound.bindings, routing::RoleSlot::Adaptation, published_config::adaptation_model_name(config));
  bind_dedicated_model(bound.bindings, routing::RoleSlot::DeviceUse, published_config::device_use_model_name(config));
  if (auto saved = routing::save_segment_config(bound.bindings); !saved) {
    status_line(fmt::format("WARN could not persist role bindings ({}) — using defaults", saved.error().display()));
  }
  return std::move(bound.notes);
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {
namespace {

// True when a row matching `name` by role or by file has its file in the store. Rows share
// files, so every matching row is looked at, in table order.
bool builtin_model_present(std::string_view name) {
  for (const auto& row : model::default_local_models()) {
    if ((row.role == name || row.file == name) && model::locate_local_model_file(row)) return true;
  }
  return false;
}

}  // namespace

void pull_referenced_models(std::string_view config_id, const std::vector<std::string>& names,
                            std::stop_token stop) {
  for (const std::string& name : names) {
    if (builtin_model_present(name)) continue;
    status_line(fmt::format("config {} references model '{}' — pulling", config_id, name));
    if (auto pulled = model::pull_role_model(name, stop); !pulled) {
      status_line(fmt::format("could not pull '{}' for config {}: {}", name, config_id, pulled.error()));
    }
  }
}

void preload_config(const std::vector<std::string>& config_ids, std::string_view account_key, std::stop_token stop) {
  if (config_ids.empty()) return;
  const std::string api_base = account::api_base_url();
  for (const std::string& id : config_ids) {
    auto document = published_config::fetch_config_document(api_base, account_key, id, "", stop);
    if (!document) {
      status_line(fmt::format("could not preload config {}: {} (continuing)", id, document.error().display()));
      continue;
    }
    status_line(fmt::format("preloaded config {}", id));
    pull_referenced_models(id, model::collect_referenced_builtin_models(*document), stop);
  }
}

}  // namespace corvane::serve::boot
