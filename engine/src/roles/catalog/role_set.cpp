/*
 * Turns a pack into the roles a catalog is built from, then lets customer bindings change them.
 * `build_role_set` comes first and refuses the whole set for one bad role;
 * `apply_config_role_rules` then edits that set in place and drops just the bad item. An item is
 * opened as a record against a table of field names, and its fields are handed on by index; the
 * nested overlay is read the same way.
 */
#include "roles/catalog/role_set.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/status_line.h"
#include "core/try.h"
#include "roles/catalog/role_catalog.h"

namespace corvane::roles {
namespace {

constexpr std::string_view kRoleSetLog = "corvane_engine::cli::role_rules";

// The values index `kBindingFields` and are the bit positions in `defaulted`, so enum, names and
// mask must change together.
enum BindingField : std::size_t { kPublicId, kBase, kCatalogVersion, kOverlay, kTargetValue, kOrder, kEnabled };
constexpr std::array<std::string_view, 7> kBindingFields = {"publicId", "base",  "catalogVersion", "overlay",
                                                            "target",   "order", "enabled"};
// Bit 1 (`kBase`) is the one clear bit of the mask, so `base` is the one field without a default;
// in the array form it is the second value, hence a minimum of 2.
constexpr json::RecordShape kBindingShape{.what = "struct ConfigRoleBinding",
                                          .fields = kBindingFields,
                                          .array_min = kBase + 1,
                                          .defaulted = 0b1111101,
                                          .unknown = json::UnknownKeys::Skip};

enum OverlayField : std::size_t { kOverlayId, kOverlayRules, kOverlayPrompt, kPlaceholders };
constexpr std::array<std::string_view, 4> kOverlayFields = {"id", "rules", "promptOverlay", "placeholders"};
constexpr json::RecordShape kOverlayShape{.what = "struct CustomerOverlay",
                                          .fields = kOverlayFields,
                                          .array_min = 0,
                                          .defaulted = 0b1111,
                                          .unknown = json::UnknownKeys::Skip};

Result<std::optional<std::string>> overlay_optional_text(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  CORVANE_TRY(text, json::read_string(value, ""));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<CustomerOverlay>> read_overlay(const json::Value& value) {
  if (value.is_null()) return std::optional<CustomerOverlay>();
  CORVANE_TRY(record, json::RecordFields<json::Value>::open(value, kOverlayShape));
  CustomerOverlay overlay;
  CORVANE_CHECK(record.each([&](std::size_t index, const json::Value& field) -> Result<void> {
    switch (index) {
      case kOverlayId: CORVANE_TRY_ASSIGN(overlay.id, overlay_optional_text(field)); break;
      case kOverlayPrompt: CORVANE_TRY_ASSIGN(overlay.prompt_overlay, overlay_optional_text(field)); break;
      // Null becomes empty text here, unlike `target`, where it stays as the text "null".
      case kOverlayRules: overlay.rules = field.is_null() ? "" : json::to_compact(field); break;
      default: overlay.placeholders = field.is_null() ? "" : json::to_compact(field); break;
    }
    return {};
  }));
  return std::optional<CustomerOverlay>(std::move(overlay));
}

Result<void> read_binding_field(ConfigRoleBinding& binding, std::size_t index, const json::Value& field) {
  switch (index) {
    case kPublicId: CORVANE_TRY_ASSIGN(binding.public_id, json::read_string(field, "")); break;
    case kBase: CORVANE_TRY_ASSIGN(binding.base, role_rule_set_from_value(field)); break;
    case kCatalogVersion: CORVANE_TRY_ASSIGN(binding.catalog_version, json::read_string(field, "")); break;
    case kOverlay: CORVANE_TRY_ASSIGN(binding.overlay, read_overlay(field)); break;
    case kTargetValue: binding.target = json::to_compact(field); break;
    case kOrder: CORVANE_TRY_ASSIGN(binding.order, json::read_signed(field, "")); break;
    default: CORVANE_TRY_ASSIGN(binding.enabled, json::read_bool(field, "")); break;
  }
  return {};
}

// Equal order and id compare as equal, so the stable sort keeps item order. Order 5 with id b, 5
// with a and -1 with z sort to z, a, b.
bool binding_before(const ConfigRoleBinding& a, const ConfigRoleBinding& b) {
  if (a.order != b.order) return a.order < b.order;
  return a.base.id < b.base.id;
}

}  // namespace

tl::expected<RoleSet, std::string> build_role_set(const RolesPack& pack) {
  // A pack from the cache has not passed the role check in `verify_roles_pack`, so this loop is
  // what stops a bad role there.
  for (const RoleRuleSet& role : pack.roles) {
    if (auto problem = validate_role(role)) return tl::unexpected(std::move(*problem));
  }
  return RoleSet{pack.pack_version, pack.roles, {}};
}

Result<ConfigRoleBinding> read_config_role_binding(const json::Value& value) {
  CORVANE_TRY(record, json::RecordFields<json::Value>::open(value, kBindingShape));
  ConfigRoleBinding binding;
  binding.target = "null";
  CORVANE_CHECK(record.each([&](std::size_t index, const json::Value& field) -> Result<void> {
    return read_binding_field(binding, index, field);
  }));
  CORVANE_CHECK(record.require_present());
  return binding;
}

void apply_config_role_rules(RoleSet& set, const json::Value& role_rules) {
  const json::Value* items = json::member(role_rules, "items");
  if (!items || !items->is_array()) return;
  for (const json::Value& item : *items) {
    auto binding = read_config_role_binding(item);
    if (!binding) {
      log_warn(kRoleSetLog, fmt::format("[role_rules] bad roleRules item skipped: {}", binding.error().message()));
      continue;
    }
    // `enabled` starts false, so an item without it is skipped. The test follows the read, so a
    // disabled item that does not read is still warned about, but the base of a disabled item is
    // not validated.
    if (!binding->enabled) continue;
    if (validate_role(binding->base)) {
      log_warn(kRoleSetLog, "[role_rules] frozen base failed validation — skipped");
      continue;
    }
    // Replacing moves a role to the end: pack roles a, b, c and a binding for b give a, c, b. When
    // two items share a base id, the later item's role stays, and both bindings are kept.
    std::erase_if(set.roles, [&](const RoleRuleSet& role) { return role.id == binding->base.id; });
    // Copied before the next line moves the binding away; the binding keeps its own base, whose id
    // the sort needs.
    set.roles.push_back(binding->base);
    set.bindings.push_back(std::move(*binding));
  }
  std::stable_sort(set.bindings.begin(), set.bindings.end(), binding_before);
}

}  // namespace corvane::roles
