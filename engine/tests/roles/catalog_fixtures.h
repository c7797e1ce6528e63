#pragma once
// Role catalogs for the retrieval, block and binding tests: roles with chosen triggers and
// components, admitted with hand-made vectors, and the live catalog cell filled for one test.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "roles/pack_fixtures.h"
#include "roles/catalog/role_catalog.h"
#include "roles/catalog/roles_catalog.h"

namespace corvane::roles::fixtures {

inline RoleRuleSet ranked_role(std::string id, std::vector<std::string> triggers,
                               std::vector<RoleComponent> components = {RoleComponent::Agent}) {
  RoleRuleSet role = sample_role(std::move(id));
  role.description = "Role " + role.id.substr(9) + ".";
  role.selection.triggers = std::move(triggers);
  role.components = std::move(components);
  return role;
}

// A vector of `kRoleVectorDim` zeros with the given leading values.
inline std::vector<float> vector_from(std::vector<float> head) {
  head.resize(kRoleVectorDim, 0.0f);
  return head;
}

inline RoleCatalog catalog_of(std::vector<RoleRuleSet> roles, std::map<std::string, std::vector<float>> vectors = {},
                              std::map<std::string, std::string> overlays = {}) {
  RoleCatalog catalog("1.0.0");
  for (auto& role : roles) {
    auto vector = vectors.find(role.id);
    std::vector<float> embedding = vector == vectors.end() ? std::vector<float>{} : vector->second;
    auto refused = add_role_to_catalog(catalog, std::move(role), std::move(embedding));
    EXPECT_FALSE(refused) << refused.value_or("");
  }
  for (auto& [id, overlay] : overlays) catalog.customer_overlays.emplace(id, std::move(overlay));
  return catalog;
}

// Publishes `catalog` as the live one for the life of the object.
class LiveCatalog {
 public:
  explicit LiveCatalog(RoleCatalog catalog) { EXPECT_TRUE(publish_role_catalog(std::move(catalog))); }

 private:
  ScopedLiveRoleCatalogReset reset_;
};

}  // namespace corvane::roles::fixtures
