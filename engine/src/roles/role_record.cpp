/*
 * Converts a role between JSON and its plain record. One set of templates does the reading, for
 * parsed values with sorted keys as well as for values that keep the text's order, so the same
 * rules hold on each route. A shape opens the record, a callback stores fields by index, and a
 * final check looks for missing ones; the nested rules are left to `read_role_rules`. Writing goes
 * the other way and reuses some of the name tables, so names and enum positions must stay in step.
 */
#include "roles/role_record.h"

#include <array>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::roles {
namespace {

using json::RecordSource;

// Positions follow `RoleComponent`, since readers cast a position to the enum and
// `role_component_name` indexes back: "subDelegator" is position 2, which is `SubDelegator`.
// Reordering one without the other would silently swap components.
constexpr std::array<std::string_view, 4> kComponentNames = {"agent", "delegator", "subDelegator", "subAgent"};

// Each value is the position of its name in `kRoleFields`, and also a bit number in the shape's
// `defaulted` mask: `kOneLiner` is 10 and `kBodyFile` 12, so bits 10 and 12 mark the keys that may
// be absent.
enum RoleField : std::size_t {
  kId,
  kName,
  kDescription,
  kVersion,
  kMetadata,
  kComponents,
  kCapabilityRequirements,
  kSelection,
  kRules,
  kPromptOverlay,
  kOneLiner,
  kToolAffinity,
  kBodyFile,
};
constexpr std::array<std::string_view, 13> kRoleFields = {
    "id",    "name",          "description", "version",      "metadata", "components", "capabilityRequirements",
    "selection", "rules", "promptOverlay", "oneLiner", "toolAffinity", "bodyFile"};
// An array may end before `oneLiner` and before `bodyFile`, never before `toolAffinity`.
constexpr json::RecordShape kRoleShape{.what = "struct RoleRuleSet",
                                       .fields = kRoleFields,
                                       .array_min = kToolAffinity + 1,
                                       .defaulted = (1u << kOneLiner) | (1u << kBodyFile),
                                       .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 2> kMetaFields = {"category", "tags"};
constexpr json::RecordShape kMetaShape{
    .what = "struct RoleMeta", .fields = kMetaFields, .array_min = 2, .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 2> kSelectionFields = {"embeddingText", "triggers"};
constexpr json::RecordShape kSelectionShape{
    .what = "struct RoleSelection", .fields = kSelectionFields, .array_min = 2, .unknown = json::UnknownKeys::Refuse};

// Reads a record of two fields, a text and a list of texts: `RoleMeta` and `RoleSelection`.
template <typename J>
Result<void> read_text_and_list(const J& value, const json::RecordShape& shape, RecordSource source,
                                std::string& text, std::vector<std::string>& list) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, shape, source));
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    // Both shapes put the text first and the list second, so the index alone picks the target,
    // whatever the keys are called.
    if (index == 0) {
      CORVANE_TRY_ASSIGN(text, json::read_string(field, ""));
    } else {
      CORVANE_TRY_ASSIGN(list, json::read_string_list(field, ""));
    }
    return {};
  }));
  // Runs after the walk because only then is it known which keys came, so a bad value is reported
  // before a missing key.
  return record.require_present();
}

template <typename J>
Result<std::vector<RoleComponent>> read_components(const J& value) {
  // An empty array passes and leaves a role that `pick_role_for_component` skips for every
  // component.
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<RoleComponent> components;
  components.reserve(value.size());
  for (const J& element : value) {
    CORVANE_TRY(position, json::read_name(element, "", kComponentNames));
    components.push_back(static_cast<RoleComponent>(position));
  }
  return components;
}

template <typename J>
Result<std::optional<std::string>> read_optional_text(const J& value) {
  if (value.is_null()) return std::optional<std::string>();
  CORVANE_TRY(text, json::read_string(value, ""));
  return std::optional<std::string>(std::move(text));
}

template <typename J>
Result<void> read_role_field(RoleRuleSet& role, std::size_t index, const J& field, RecordSource source) {
  switch (index) {
    case kId: CORVANE_TRY_ASSIGN(role.id, json::read_string(field, "")); break;
    case kName: CORVANE_TRY_ASSIGN(role.name, json::read_string(field, "")); break;
    case kDescription: CORVANE_TRY_ASSIGN(role.description, json::read_string(field, "")); break;
    case kVersion: CORVANE_TRY_ASSIGN(role.version, json::read_string(field, "")); break;
    case kMetadata:
      // Fills the two members in place; after a failure they may be half written, but `read_role`
      // then drops the whole role.
      return read_text_and_list(field, kMetaShape, source, role.metadata.category, role.metadata.tags);
    case kComponents: CORVANE_TRY_ASSIGN(role.components, read_components(field)); break;
    case kCapabilityRequirements:
      CORVANE_TRY_ASSIGN(role.capability_requirements, json::read_string_list(field, ""));
      break;
    case kSelection:
      return read_text_and_list(field, kSelectionShape, source, role.selection.embedding_text,
                                role.selection.triggers);
    case kRules: CORVANE_TRY_ASSIGN(role.rules, read_role_rules(field, source)); break;
    case kPromptOverlay: CORVANE_TRY_ASSIGN(role.prompt_overlay, json::read_string(field, "")); break;
    case kOneLiner: CORVANE_TRY_ASSIGN(role.one_liner, json::read_string(field, "")); break;
    case kToolAffinity: CORVANE_TRY_ASSIGN(role.tool_affinity, json::read_string_list(field, "")); break;
    // Stands for `kBodyFile`, the only index left; a new field needs its own case or it would end
    // up here.
    default: CORVANE_TRY_ASSIGN(role.body_file, read_optional_text(field)); break;
  }
  return {};
}

template <typename J>
Result<RoleRuleSet> read_role(const J& value, RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kRoleShape, source));
  RoleRuleSet role;
  CORVANE_CHECK(record.each(
      [&](std::size_t index, const J& field) -> Result<void> { return read_role_field(role, index, field, source); }));
  CORVANE_CHECK(record.require_present());
  return role;
}

json::Value text_and_list(std::string_view text_key, const std::string& text, std::string_view list_key,
                          const std::vector<std::string>& list) {
  json::Value object = json::Value::object();
  object[std::string(text_key)] = text;
  object[std::string(list_key)] = list;
  return object;
}

}  // namespace

Result<RoleRuleSet> parse_role_rule_set(std::string_view text) {
  CORVANE_TRY(value, json::parse_ordered(text));
  auto role = read_role(value, RecordSource::Text);
  if (!role) return fail(json::place_in(text, role.error()));
  return role;
}

// Sorted keys decide which error comes first: with both `version` and `bodyFile` bad, `bodyFile`
// is reported, wherever it stood in the source.
Result<RoleRuleSet> role_rule_set_from_value(const json::Value& value) { return read_role(value, RecordSource::Value); }

Result<RoleRuleSet> role_rule_set_in_text(const json::Ordered& value) { return read_role(value, RecordSource::Text); }

Result<RoleComponent> parse_role_component(std::string_view name) {
  // Wrapped as a JSON string so that the lookup and its error wording are those of a role's
  // `components` list.
  CORVANE_TRY(position, json::read_name(json::Value(std::string(name)), "", kComponentNames));
  return static_cast<RoleComponent>(position);
}

std::string_view role_component_name(RoleComponent component) {
  return kComponentNames[static_cast<std::size_t>(component)];
}

std::string canonical_role_json(const RoleRuleSet& role) {
  json::Value components = json::Value::array();
  for (RoleComponent component : role.components) components.push_back(role_component_name(component));
  json::Value object = json::Value::object();
  // The order of these assignments doesn't show in the output, as the object sorts its keys:
  // `description` is written before `id`.
  object["id"] = role.id;
  object["name"] = role.name;
  object["description"] = role.description;
  object["version"] = role.version;
  object["metadata"] = text_and_list(kMetaFields[0], role.metadata.category, kMetaFields[1], role.metadata.tags);
  object["components"] = std::move(components);
  object["capabilityRequirements"] = role.capability_requirements;
  object["selection"] =
      text_and_list(kSelectionFields[0], role.selection.embedding_text, kSelectionFields[1], role.selection.triggers);
  object["rules"] = role_rules_json(role.rules);
  object["promptOverlay"] = role.prompt_overlay;
  // Kept so that a role reloaded from the store hands out the same one-liner as the pack's.
  if (!role.one_liner.empty()) object["oneLiner"] = role.one_liner;
  object["toolAffinity"] = role.tool_affinity;
  // Written even when none, unlike `oneLiner`; both forms read back equal, null as none and a
  // missing `oneLiner` as empty text.
  object["bodyFile"] = role.body_file ? json::Value(*role.body_file) : json::Value(nullptr);
  return json::to_compact(object);
}

}  // namespace corvane::roles
