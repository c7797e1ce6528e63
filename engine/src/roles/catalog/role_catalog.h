#pragma once
// The role catalog that retrieval and binding work on: the admitted roles by id, the
// 1024-element vector of each role that has one with its ordinal, and the customer overlays;
// plus the one role check (`validate_role`) and the one way into the catalog
// (`add_role_to_catalog`). Pure data work: no input/output, no locks, no logging; each caller
// decides what a refusal costs.
//
// A catalog is filled by one owner and then shared read-only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "roles/role_record.h"

namespace corvane::roles {

// Every role vector has this many 32-bit floats; catalog.db records it and the embedder is
// asked for it.
inline constexpr std::size_t kRoleVectorDim = 1024;

struct RoleVector {
  std::vector<float> embedding;  // kRoleVectorDim elements
  std::uint64_t ordinal = 0;     // its place among the vectors added, from 0
};

struct RoleCatalog {
  explicit RoleCatalog(std::string version) : pack_version(std::move(version)) {}

  std::string pack_version;  // the roles pack the catalog was built from
  // Ordered by id, byte-wise. Every key of `vectors` is a key of `roles`.
  std::map<std::string, RoleRuleSet, std::less<>> roles;
  std::map<std::string, RoleVector, std::less<>> vectors;
  std::map<std::string, std::string, std::less<>> customer_overlays;
  // The number of vectors added: the ordinal the next one receives.
  std::uint64_t next_ordinal = 0;
};

// None when the role passes, else the first rule it breaks, naming the role's id: "bad role id
// '{}'", "{}: description must be one line ≤160 chars", "{}: empty components", "{}: empty
// taskFlow", "{}: empty promptOverlay".
std::optional<std::string> validate_role(const RoleRuleSet& role);

// Admits `role` with its vector (empty: the role has none). Refuses, leaving the catalog as it
// was, a role that fails `validate_role`, an id already admitted ("duplicate role id '{}'")
// and a vector of another length ("role '{}' vector is {}-dim, expected 1024").
std::optional<std::string> add_role_to_catalog(RoleCatalog& catalog, RoleRuleSet role, std::vector<float> vector);

}  // namespace corvane::roles
