#pragma once
// What the serving engine hands the parts that talk to the product's services on the
// account's behalf: the update loop and the planner relay read the credential header and the
// API base from the account area at each request, and the broker link registers the engine
// again (with the same account key and API base) when the broker rejects its session.

#include <memory>
#include <string>

#include "link/link_loop.h"
#include "update/update_checker.h"

namespace corvane::serve::boot {

// The account as the update checks see it: `resolve_auth_header` and `api_base_url`.
update::AccountAccess update_account_access();

// Installs the account area's view as the planner relay's account (refresh, header, base).
void install_relay_account_view();

// Registration again for the link: `register_engine` with `account_key` and `api_base`, and
// the production guards of the broker link.
link::ReRegistrationContext link_reregistration(std::string account_key, std::string api_base,
                                                std::string principal, std::filesystem::path project_dir);

}  // namespace corvane::serve::boot
