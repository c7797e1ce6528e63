#pragma once
// The roles the served configuration selects (`selections.roles`): when a selection is
// installed, the role rule space is restricted to these ids; with none installed every role
// may be served. Boot installs it once from the served configuration; the role rules read it.
// Safe from any thread: the set sits behind a read-write lock and is replaced whole.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::roles {

// Installs the ids that are not blank (compared as given) as the selection, replacing the
// previous one; a list without such ids lifts the restriction.
void install_role_selection(const std::vector<std::string>& role_ids);

// The installed selection; null when no restriction is installed.
std::shared_ptr<const std::set<std::string, std::less<>>> role_selection();

// True when no restriction is installed or `role_id` is one of the selected ids.
bool is_role_selected(std::string_view role_id);

}  // namespace corvane::roles
