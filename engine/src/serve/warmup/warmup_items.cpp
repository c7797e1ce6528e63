/*
 * Flattens four id selections of a configuration into one list of warm-up items. The rows of
 * kSelections set both the kind given to each selection and the order of the result.
 */
#include "serve/warmup/warmup_items.h"

#include <string_view>
#include <utility>

#include "published_config/config_selection.h"

namespace corvane::serve::warmup {

using model::CatalogItemKind;

std::vector<model::WarmupItem> collect_config_warmup_items(const published_config::ResolvedConfig& config) {
  static constexpr std::pair<std::string_view, CatalogItemKind> kSelections[] = {
      {"skills", CatalogItemKind::Skill},
      {"roles", CatalogItemKind::Role},
      {"loops", CatalogItemKind::Loop},
      {"routes", CatalogItemKind::Route},
  };
  const std::string version = config.version.empty() ? "0" : config.version;
  std::vector<model::WarmupItem> items;
  for (const auto& [selection, kind] : kSelections) {
    for (auto& id : published_config::config_selection_ids(config, selection)) {
      // Ids are not compared with those already added, so one id selected as both a skill and a
      // role gives two items.
      items.push_back({std::move(id), version, std::nullopt, false, model::WarmupOrigin::Local, kind});
    }
  }
  return items;
}

}  // namespace corvane::serve::warmup
