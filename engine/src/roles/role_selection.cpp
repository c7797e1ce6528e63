/*
 * Holds the process-wide set of selected role ids, where a null set, left by a list with no usable
 * id, means that every role counts as selected.
 */
#include "roles/role_selection.h"

#include "core/unicode_text.h"
#include "runtime/process_slot.h"

namespace corvane::roles {
namespace {

using RoleSet = std::set<std::string, std::less<>>;

runtime::ProcessSlot<const RoleSet>& selection_slot() {
  static runtime::ProcessSlot<const RoleSet> slot;
  return slot;
}

}  // namespace

void install_role_selection(const std::vector<std::string>& role_ids) {
  auto selected = std::make_shared<RoleSet>();
  for (const auto& id : role_ids) {
    // Trimming only decides whether an id is blank; the id is stored with its own spaces.
    if (!trim_unicode(id).empty()) selected->insert(id);
  }
  selection_slot().install(selected->empty() ? nullptr : std::shared_ptr<const RoleSet>(std::move(selected)));
}

std::shared_ptr<const RoleSet> role_selection() { return selection_slot().get(); }

bool is_role_selected(std::string_view role_id) {
  // Holding the pointer keeps one set alive for both tests.
  auto selected = role_selection();
  return !selected || selected->contains(role_id);
}

}  // namespace corvane::roles
