#pragma once
// The served turn's roles step: the roles of the live role catalog that fit the turn's text,
// for the planner's inventory. Nothing when role rules are off or the catalog is not live yet
// (no embedding is asked for then); a failed embedding leaves the ranking to the roles'
// triggers and never stops the turn. Safe from any thread.

#include <cstddef>
#include <stop_token>
#include <string_view>
#include <vector>

#include "roles/retrieval/role_retrieval.h"
#include "routing/model_caps.h"

namespace corvane::serve::turn {

// How many roles the planner is offered for a model of `band`: 8 for tiny and small models,
// 16 for medium ones, 40 above.
std::size_t turn_role_count(routing::ModelBand band);

// The retrieved roles for `text`, at most `turn_role_count(band)`, best first.
std::vector<roles::RetrievedRole> retrieve_turn_roles(std::string_view text, routing::ModelBand band,
                                                      std::stop_token stop = {});

}  // namespace corvane::serve::turn
