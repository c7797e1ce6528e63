/*
 * Keeps one process-wide set of ids that each install swaps whole; a reader works on the shared
 * pointer it fetched, so its set outlives a later install.
 */
#include "roles/retrieval/role_selection.h"

#include "core/unicode_text.h"
#include "core/process_slot.h"

namespace corvane::roles {
namespace {

using RoleNames = std::set<std::string, std::less<>>;

ProcessSlot<const RoleNames>& selection_slot() {
  static ProcessSlot<const RoleNames> slot;
  return slot;
}

}  // namespace

void install_role_selection(const std::vector<std::string>& role_ids) {
  auto selected = std::make_shared<RoleNames>();
  for (const auto& id : role_ids) {
    if (!trim_unicode(id).empty()) selected->insert(id);
  }
  // An empty set would match no role at all, so it becomes null, which readers take as no
  // restriction.
  selection_slot().install(selected->empty() ? nullptr : std::shared_ptr<const RoleNames>(std::move(selected)));
}

std::shared_ptr<const RoleNames> role_selection() { return selection_slot().get(); }

bool is_role_selected(std::string_view role_id) {
  auto selected = role_selection();
  return !selected || selected->contains(role_id);
}

}  // namespace corvane::roles
