#pragma once
// The role catalogue: the roles of the signed roles pack, indexed for the role rules. Built in
// the background at boot when the role rules are on.
//
// This engine does not build the catalogue yet: the build fails with a text saying so, and
// the role rules stay inactive. Safe from any thread.

#include <stop_token>
#include <string_view>

#include "core/error.h"

namespace corvane::roles {

inline constexpr std::string_view kRolesCatalogNotBuilt = "the role catalogue is not built yet";

// Builds and indexes the catalogue, printing its own progress lines.
Result<void> init_roles_catalog(std::stop_token stop);

}  // namespace corvane::roles
