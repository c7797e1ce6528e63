/*
 * Fails on every call with an internal error, ignoring the stop token.
 */
#include "roles/roles_catalog.h"

namespace corvane::roles {

Result<void> init_roles_catalog(std::stop_token) { return fail(EngineError::internal(std::string(kRolesCatalogNotBuilt))); }

}  // namespace corvane::roles
