#pragma once
// The live role catalogue: once per process, in the background after boot, the verified roles
// pack (fresh from the release service, else the last good one cached in catalog.db and
// verified again) becomes a role set, the customer role rules of the cached published
// configuration change it, and the stored catalog for that pack version is reloaded or a new
// one is built by embedding every role. The result is published once in `live_role_catalog`;
// until then, and for the whole process when no pack can be had, roles are inactive.
//
// The cell is set at most once and never changed afterwards; readers on any thread get the
// whole catalog or nothing, without waiting.

#include <memory>
#include <stop_token>

#include "core/error.h"
#include "roles/catalog/role_catalog.h"

namespace corvane::roles {

// The published catalog; null while roles are inactive.
std::shared_ptr<const RoleCatalog> live_role_catalog();

// Publishes `catalog` when the cell is empty; false (and the catalog is dropped) when one
// was published before.
bool publish_role_catalog(RoleCatalog catalog);

// Brings the catalog live (see above). Success also when no pack could be had (logged, the
// cell stays empty) and when the cell was already set (nothing done). Errors: Validation for a
// pack role the catalog refuses or an embedding of the wrong length; the store's errors when
// the stored catalog cannot be read. Warnings and the closing info line are log records under
// "corvane_engine::cli::role_rules".
Result<void> init_roles_catalog(std::stop_token stop);

// Test seam: empties the cell on construction and again on destruction.
class ScopedLiveRoleCatalogReset {
 public:
  ScopedLiveRoleCatalogReset();
  ~ScopedLiveRoleCatalogReset();
  ScopedLiveRoleCatalogReset(const ScopedLiveRoleCatalogReset&) = delete;
  ScopedLiveRoleCatalogReset& operator=(const ScopedLiveRoleCatalogReset&) = delete;
};

}  // namespace corvane::roles
