#pragma once
// Role retrieval: the roles of a catalog ranked against a task text, for the planner's
// inventory (the best few, each as id and description) and for binding (the single best role
// that serves a plan-node component). A role's score is the dot product of its vector with the
// text's query vector plus a bonus per trigger phrase found in the text; only the roles the
// served configuration selects (`is_role_selected`) are ranked.
//
// Callers check `live_role_catalog` first, embed the text once with `embed_role_query` and pass
// the same text and vector on. Everything here is pure over the catalog (borrowed for the
// call, never changed) except the embedding; safe from any thread, nothing is cached.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "roles/catalog/role_catalog.h"
#include "roles/role_record.h"

namespace corvane::roles {

// Added per trigger found in the text, for at most `kTriggerCap` triggers.
inline constexpr float kTriggerWeight = 0.08f;
inline constexpr int kTriggerCap = 4;
// Retrieval returns no role scoring below this.
inline constexpr float kRetrievalFloor = 0.2f;
// Binding takes a retrieved role from this score on: four trigger hits alone reach it.
inline constexpr float kBindingThreshold = 0.32f;

struct ScoredRole {
  const RoleRuleSet* role;  // inside the ranked catalog
  float score;
};

// What retrieval hands to the planner's inventory: copies of the role's id and description.
struct RetrievedRole {
  std::string id;
  std::string description;

  bool operator==(const RetrievedRole&) const = default;
};

// The text's query vector of `kRoleVectorDim` elements through the gateway's embedding route
// (text kind, local daemon only); empty when the embedding fails or gives no vector. Blocks
// while the route embeds; failures are not logged.
std::vector<float> embed_role_query(std::string_view text, std::stop_token stop = {});

// Every selected role with its score, best first. The vector part counts only for a query of
// `kRoleVectorDim` elements and a role vector of the same length: products summed in index
// order in 32-bit floats. Triggers and text are compared with ASCII letters folded, as byte
// runs anywhere in the text; a trigger counts once. Scores order by the IEEE total order
// (NaN ranks too, never above a positive NaN), equal scores by id.
std::vector<ScoredRole> score_roles_for_query(const RoleCatalog& catalog, const std::vector<float>& query,
                                              std::string_view text);

// At most `k` roles, best first, each scoring at least `kRetrievalFloor` (NaN never does).
std::vector<RetrievedRole> retrieve_roles_for_query(const RoleCatalog& catalog, const std::vector<float>& query,
                                                    std::string_view text, std::size_t k);

// The id of the best-ranked role that serves `component`, when it scores at least
// `threshold`; none otherwise (a lower-ranked role is never taken in its place).
std::optional<std::string> pick_role_for_component(const RoleCatalog& catalog, const std::vector<float>& query,
                                                   std::string_view text, float threshold, RoleComponent component);

}  // namespace corvane::roles
