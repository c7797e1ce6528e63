/*
 * Picks the size of the role list from the model band and runs the retrieval for one turn. The two
 * early exits come before the embedding call, so a turn with no roles to offer never pays for one.
 */
#include "serve/turn/turn_roles.h"

#include "roles/retrieval/role_rules_mode.h"
#include "roles/catalog/roles_catalog.h"

namespace corvane::serve::turn {

std::size_t turn_role_count(routing::ModelBand band) {
  switch (band) {
    case routing::ModelBand::Tiny:
    case routing::ModelBand::Small: return 8;
    case routing::ModelBand::Medium: return 16;
    // A band not named above, including one added later, gets this largest list.
    default: return 40;
  }
}

std::vector<roles::RetrievedRole> retrieve_turn_roles(std::string_view text, routing::ModelBand band,
                                                      std::stop_token stop) {
  if (roles::role_rules_mode() == roles::RoleRulesMode::Off) return {};
  const auto catalog = roles::live_role_catalog();
  if (!catalog) return {};
  std::vector<float> query = roles::embed_role_query(text, stop);
  return roles::retrieve_roles_for_query(*catalog, query, text, turn_role_count(band));
}

}  // namespace corvane::serve::turn
