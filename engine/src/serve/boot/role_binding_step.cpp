#include "serve/boot/role_binding_step.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "published_config/config_selection.h"
#include "routing/config_role_bindings.h"
#include "routing/role_bindings.h"
#include "routing/route_resolver.h"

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
