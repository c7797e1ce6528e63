#include "pipeline/specialists/specialist_profile.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "invocation/typed_id.h"
#include "workers/worker_id.h"

namespace corvane::pipeline::specialists {
namespace {

using json::RecordSource;

enum ProfileField : std::size_t {
  kSpecialistId,
  kPublicId,
  kGroupPath,
  kDisplayName,
  kVersion,
  kOperationClass,
  kSelection,
  kPromptOverlay,
  kDefaultSkills,
  kWorkerAffinity,
  kCapsDefaults,
  kModelPreference,
};
constexpr std::array<std::string_view, 12> kProfileFields = {
    "specialistId", "publicId",      "groupPath",     "displayName",    "version",      "operationClass",
    "selection",    "promptOverlay", "defaultSkills", "workerAffinity", "capsDefaults", "modelPreference"};
// An array may leave off `modelPreference` only.
constexpr json::RecordShape kProfileShape{
    .what = "struct SpecialistProfile",
    .fields = kProfileFields,
    .array_min = kModelPreference,
    .defaulted = (1u << kDefaultSkills) | (1u << kWorkerAffinity) | (1u << kModelPreference),
    .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 3> kSelectionFields = {"description", "intents", "signals"};
constexpr json::RecordShape kSelectionShape{.what = "struct Selection",
                                            .fields = kSelectionFields,
                                            .array_min = 1,
                                            .defaulted = 0b110,
                                            .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 3> kSignalsFields = {"fileTypes", "languages", "taskVerbs"};
constexpr json::RecordShape kSignalsShape{.what = "struct Signals",
                                          .fields = kSignalsFields,
                                          .array_min = 0,
                                          .defaulted = 0b111,
                                          .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 2> kCapsFields = {"maxIterations", "tokenCapHint"};
constexpr json::RecordShape kCapsShape{
    .what = "struct CapsDefaults", .fields = kCapsFields, .array_min = 2, .unknown = json::UnknownKeys::Refuse};

constexpr json::RecordShape kModelPreferenceShape{
    .what = "struct ModelPreference", .fields = {}, .array_min = 0, .unknown = json::UnknownKeys::Refuse};

template <typename J>
Result<Signals> read_signals(const J& value, RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kSignalsShape, source));
  Signals signals;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    std::vector<std::string>& list =
        index == 0 ? signals.file_types : index == 1 ? signals.languages : signals.task_verbs;
    CORVANE_TRY_ASSIGN(list, json::read_string_list(field, ""));
    return {};
  }));
  return signals;
}

template <typename J>
Result<Selection> read_selection(const J& value, RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kSelectionShape, source));
  Selection selection;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    switch (index) {
      case 0: CORVANE_TRY_ASSIGN(selection.description, json::read_string(field, "")); break;
      case 1: CORVANE_TRY_ASSIGN(selection.intents, json::read_string_list(field, "")); break;
      default: CORVANE_TRY_ASSIGN(selection.signals, read_signals(field, source)); break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return selection;
}

template <typename J>
Result<CapsDefaults> read_caps(const J& value, RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kCapsShape, source));
  CapsDefaults caps;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    if (index == 0) {
      CORVANE_TRY(iterations, json::read_unsigned(field, "", std::numeric_limits<std::uint32_t>::max(), "u32"));
      caps.max_iterations = static_cast<std::uint32_t>(iterations);
    } else {
      CORVANE_TRY_ASSIGN(caps.token_cap_hint,
                         json::read_unsigned(field, "", std::numeric_limits<std::uint64_t>::max(), "u64"));
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return caps;
}

template <typename J>
Result<std::optional<ModelPreference>> read_model_preference(const J& value, RecordSource source) {
  if (value.is_null()) return std::optional<ModelPreference>();
  CORVANE_CHECK(json::RecordFields<J>::open(value, kModelPreferenceShape, source));
  return std::optional<ModelPreference>(ModelPreference{});
}

template <typename J>
Result<void> read_profile_field(SpecialistProfile& profile, std::size_t index, const J& field, RecordSource source) {
  switch (index) {
    case kSpecialistId: {
      CORVANE_TRY(id, json::read_string(field, ""));
      auto checked = validate_specialist_id(id);
      if (!checked) return fail(EngineError::serialization(checked.error().message));
      profile.specialist_id = std::move(*checked);
      break;
    }
    case kPublicId: CORVANE_TRY_ASSIGN(profile.public_id, json::read_string(field, "")); break;
    case kGroupPath: CORVANE_TRY_ASSIGN(profile.group_path, json::read_string_list(field, "")); break;
    case kDisplayName: CORVANE_TRY_ASSIGN(profile.display_name, json::read_string(field, "")); break;
    case kVersion: CORVANE_TRY_ASSIGN(profile.version, json::read_string(field, "")); break;
    case kOperationClass: CORVANE_TRY_ASSIGN(profile.operation_class, json::read_string(field, "")); break;
    case kSelection: CORVANE_TRY_ASSIGN(profile.selection, read_selection(field, source)); break;
    case kPromptOverlay: CORVANE_TRY_ASSIGN(profile.prompt_overlay, json::read_string(field, "")); break;
    case kDefaultSkills: CORVANE_TRY_ASSIGN(profile.default_skills, json::read_string_list(field, "")); break;
    case kWorkerAffinity: CORVANE_TRY_ASSIGN(profile.worker_affinity, json::read_string_list(field, "")); break;
    case kCapsDefaults: CORVANE_TRY_ASSIGN(profile.caps_defaults, read_caps(field, source)); break;
    default: CORVANE_TRY_ASSIGN(profile.model_preference, read_model_preference(field, source)); break;
  }
  return {};
}

template <typename J>
Result<SpecialistProfile> read_profile(const J& value, RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kProfileShape, source));
  SpecialistProfile profile;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    return read_profile_field(profile, index, field, source);
  }));
  CORVANE_CHECK(record.require_present());
  return profile;
}

}  // namespace

std::string SpecialistError::display() const {
  return fmt::format("{}: {}", kind == Kind::InvalidId ? "invalid specialist id" : "invalid specialist profile",
                     message);
}

Result<SpecialistProfile> parse_specialist_profile(std::string_view text) {
  CORVANE_TRY(value, json::parse_ordered(text));
  auto profile = read_profile(value, RecordSource::Text);
  if (!profile) return fail(json::place_in(text, profile.error()));
  return profile;
}

std::string specialist_profile_json(const SpecialistProfile& profile) {
  json::Ordered signals = json::Ordered::object();
  signals["fileTypes"] = profile.selection.signals.file_types;
  signals["languages"] = profile.selection.signals.languages;
  signals["taskVerbs"] = profile.selection.signals.task_verbs;
  json::Ordered selection = json::Ordered::object();
  selection["description"] = profile.selection.description;
  selection["intents"] = profile.selection.intents;
  selection["signals"] = std::move(signals);
  json::Ordered caps = json::Ordered::object();
  caps["maxIterations"] = profile.caps_defaults.max_iterations;
  caps["tokenCapHint"] = profile.caps_defaults.token_cap_hint;

  json::Ordered object = json::Ordered::object();
  object["specialistId"] = profile.specialist_id;
  object["publicId"] = profile.public_id;
  object["groupPath"] = profile.group_path;
  object["displayName"] = profile.display_name;
  object["version"] = profile.version;
  object["operationClass"] = profile.operation_class;
  object["selection"] = std::move(selection);
  object["promptOverlay"] = profile.prompt_overlay;
  object["defaultSkills"] = profile.default_skills;
  object["workerAffinity"] = profile.worker_affinity;
  object["capsDefaults"] = std::move(caps);
  object["modelPreference"] = profile.model_preference ? json::Ordered::object() : json::Ordered(nullptr);
  return json::to_compact(object);
}

bool is_valid_id_segment(std::string_view segment) {
  if (segment.empty() || segment[0] < 'a' || segment[0] > 'z') return false;
  for (char c : segment.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

tl::expected<std::string, SpecialistError> validate_specialist_id(std::string_view id) {
  const std::vector<std::string> pieces = workers::split_worker_id(id);
  if (pieces.size() < 2) {
    return tl::unexpected(
        SpecialistError::invalid_id(fmt::format("specialist id '{}' must have ≥2 dotted segments", id)));
  }
  if (pieces[0] != "sa") {
    return tl::unexpected(
        SpecialistError::invalid_id(fmt::format("specialist id '{}' must start with the reserved root 'sa'", id)));
  }
  for (const std::string& piece : pieces) {
    if (!is_valid_id_segment(piece)) {
      return tl::unexpected(SpecialistError::invalid_id(
          fmt::format("specialist id '{}' segment '{}' must match [a-z][a-z0-9_-]*", id, piece)));
    }
  }
  return std::string(id);
}

std::string canonical_public_id(std::string_view specialist_id) {
  return invocation::typed_id_from_content(invocation::IdKind::Sa, specialist_id);
}

}  // namespace corvane::pipeline::specialists
