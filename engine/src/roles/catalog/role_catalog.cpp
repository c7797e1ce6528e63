/*
 * Decides which roles a catalog accepts and adds them. Rule checks, the duplicate check and the
 * vector length check come before the first change, so a refused role leaves the catalog as it
 * was.
 */
#include "roles/catalog/role_catalog.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace corvane::roles {
namespace {

constexpr std::size_t kMaxDescriptionChars = 160;

bool valid_role_id(std::string_view id) {
  // Both prefixes are 9 characters long, so at least one more must follow: "role_def_a" has 10 and
  // passes, "role_def_" has 9 and fails.
  if (id.size() < 10 || !(id.starts_with("role_def_") || id.starts_with("role_usr_"))) return false;
  return std::all_of(id.begin() + 9, id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// One line of at most 160 characters, counted without decoding: every byte that does not
// continue a UTF-8 sequence starts a character.
bool valid_description(std::string_view description) {
  if (description.empty()) return false;
  std::size_t chars = 0;
  for (char c : description) {
    if (c == '\n') return false;
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 is counted, A9 is not, giving
    // one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars <= kMaxDescriptionChars;
}

}  // namespace

std::optional<std::string> validate_role(const RoleRuleSet& role) {
  if (!valid_role_id(role.id)) return fmt::format("bad role id '{}'", role.id);
  if (!valid_description(role.description)) return fmt::format("{}: description must be one line ≤160 chars", role.id);
  if (role.components.empty()) return fmt::format("{}: empty components", role.id);
  if (role.rules.task_flow.empty()) return fmt::format("{}: empty taskFlow", role.id);
  if (role.prompt_overlay.empty()) return fmt::format("{}: empty promptOverlay", role.id);
  return std::nullopt;
}

std::optional<std::string> add_role_to_catalog(RoleCatalog& catalog, RoleRuleSet role, std::vector<float> vector) {
  if (auto refusal = validate_role(role)) return refusal;
  if (catalog.roles.contains(role.id)) return fmt::format("duplicate role id '{}'", role.id);
  if (!vector.empty() && vector.size() != kRoleVectorDim) {
    return fmt::format("role '{}' vector is {}-dim, expected {}", role.id, vector.size(), kRoleVectorDim);
  }
  // Only a role with a vector uses up an ordinal, so roles without one leave no gaps in the
  // numbering.
  if (!vector.empty()) {
    catalog.vectors.emplace(role.id, RoleVector{std::move(vector), catalog.next_ordinal});
    ++catalog.next_ordinal;
  }
  // The key is copied first, because the role that holds it is moved in the next call.
  std::string id = role.id;
  catalog.roles.emplace(std::move(id), std::move(role));
  return std::nullopt;
}

}  // namespace corvane::roles
