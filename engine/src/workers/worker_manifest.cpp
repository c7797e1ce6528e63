/*
 * Reads a worker manifest from a JSON value into typed structs and derives the reduced view used
 * for grants. Each record kind has a field enum, a name table and a shape that must agree by
 * position. A reader opens the value against its shape, takes the fields one by one through a
 * switch on the index, then checks that required fields were present. Nested readers follow the
 * same pattern, and the first error ends the whole read.
 */
#include "workers/worker_manifest.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::workers {
namespace {

using json::RecordFields;
using json::RecordShape;
using json::UnknownKeys;
using json::Value;

// The index must stay below 64, the width of the mask; a larger shift is undefined.
constexpr std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << index; }

// Order matters in this table and the next three: read_enum casts a name's position straight to
// the enum, so each name must sit at its enumerator's numeric value. Reordering one side alone
// would silently change what a manifest means.
constexpr std::array<std::string_view, 3> kCapabilityNames = {"read", "write", "compute"};
constexpr std::array<std::string_view, 2> kZoneNames = {"sandbox", "host"};
constexpr std::array<std::string_view, 6> kParamTypeNames = {"string", "integer", "number",
                                                             "boolean", "enum",    "stringArray"};
constexpr std::array<std::string_view, 3> kOutputKindNames = {"structured", "text", "stream"};

// These unscoped enumerators share one namespace with those of the other field enums below, so
// every name must be unique; that is why a parameter's description is kParamDescription. Each
// value doubles as an index into kManifestFields and as a bit position in the shape's mask.
enum ManifestField : std::size_t {
  kWorkerId, kGroupPath, kDisplayName, kVersion, kCapabilityClass, kZones, kDescription, kUsage, kParameters,
  kDefaults, kOutput, kResourceProfile, kIdempotent, kElevated, kSideEffects, kIterative, kMaxIterations,
  kVerification,
};
constexpr std::array<std::string_view, 18> kManifestFields = {
    "workerId", "groupPath", "displayName", "version",  "capabilityClass", "zones",
    "description", "usage",  "parameters",  "defaults", "output",          "resourceProfile",
    "idempotent", "elevated", "sideEffects", "iterative", "maxIterations", "verification"};
// array_min is 12: resourceProfile, at position 11, is the last field without a default. defaults
// has a default too but sits earlier, at position 9, so the mask holds bit 9 as well as bits 12 to
// 17. A new field needs an enumerator, a name at the same position and, if it may be left out, a
// bit here.
constexpr RecordShape kManifestShape{
    .what = "struct WorkerManifest",
    .fields = kManifestFields,
    .array_min = kResourceProfile + 1,
    .defaulted = bit(kDefaults) | bit(kIdempotent) | bit(kElevated) | bit(kSideEffects) | bit(kIterative) |
                 bit(kMaxIterations) | bit(kVerification),
    .unknown = UnknownKeys::Refuse};

enum ParamField : std::size_t { kName, kType, kRequired, kScoped, kEnumValues, kDefault, kParamDescription };
constexpr std::array<std::string_view, 7> kParamFields = {"name",       "type",    "required",   "scoped",
                                                          "enumValues", "default", "description"};
// Only name and type must be given, so array_min is 2 and the mask covers positions 2 to 6.
constexpr RecordShape kParamShape{.what = "struct ParamSpec",
                                  .fields = kParamFields,
                                  .array_min = kType + 1,
                                  .defaulted = bit(kRequired) | bit(kScoped) | bit(kEnumValues) | bit(kDefault) |
                                               bit(kParamDescription),
                                  .unknown = UnknownKeys::Refuse};

enum ProfileField : std::size_t { kMemoryCeilingMb, kCpuWeight, kTimeoutSec };
constexpr std::array<std::string_view, 3> kProfileFields = {"memoryCeilingMb", "cpuWeight", "timeoutSec"};
// Only the memory ceiling is required; the weight and the timeout keep the struct's initial values
// when left out.
constexpr RecordShape kProfileShape{.what = "struct ResourceProfile",
                                    .fields = kProfileFields,
                                    .array_min = 1,
                                    .defaulted = bit(kCpuWeight) | bit(kTimeoutSec),
                                    .unknown = UnknownKeys::Refuse};

enum OutputField : std::size_t { kKind, kStreaming };
constexpr std::array<std::string_view, 2> kOutputFields = {"kind", "streaming"};
constexpr RecordShape kOutputShape{.what = "struct OutputSpec",
                                   .fields = kOutputFields,
                                   .array_min = 1,
                                   .defaulted = bit(kStreaming),
                                   .unknown = UnknownKeys::Refuse};

enum UsageField : std::size_t { kWhenToUse, kExamples, kAntiPatterns };
constexpr std::array<std::string_view, 3> kUsageFields = {"whenToUse", "examples", "antiPatterns"};
constexpr RecordShape kUsageShape{.what = "struct Usage",
                                  .fields = kUsageFields,
                                  .array_min = 1,
                                  .defaulted = bit(kExamples) | bit(kAntiPatterns),
                                  .unknown = UnknownKeys::Refuse};

enum ExampleField : std::size_t { kIntent, kParams };
constexpr std::array<std::string_view, 2> kExampleFields = {"intent", "params"};
// No defaulted mask: an example needs both its intent and its params.
constexpr RecordShape kExampleShape{
    .what = "struct UsageExample", .fields = kExampleFields, .array_min = 2, .unknown = UnknownKeys::Refuse};

// The limit passed to read_unsigned is what makes the narrowing cast lossless; the two must change
// together.
Result<std::uint32_t> read_u32(const Value& value, std::string_view field) {
  CORVANE_TRY(number, json::read_unsigned(value, field, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(number);
}

// Null reads as absent, as for every optional field of a manifest.
Result<std::optional<std::string>> read_optional_string(const Value& value, std::string_view field) {
  if (value.is_null()) return std::optional<std::string>();
  CORVANE_TRY(text, json::read_string(value, field));
  return std::optional<std::string>(std::move(text));
}

// Reads the items in order and stops at the first one that fails, so no partial list is returned.
// An empty array gives an empty list, and duplicates are kept. The field name serves only the
// error for a value that is no array; item errors come from read_item.
template <typename Item, typename ReadItem>
Result<std::vector<Item>> read_list(const Value& value, std::string_view field, ReadItem&& read_item) {
  if (!value.is_array()) return fail(json::field_invalid_type(value, "a sequence", field));
  std::vector<Item> items;
  items.reserve(value.size());
  for (const Value& element : value) {
    CORVANE_TRY(item, read_item(element));
    items.push_back(std::move(item));
  }
  return items;
}

// "write" in kCapabilityNames is at position 1 and becomes the enumerator with value 1. Nothing
// ties Enum to the table at compile time, so the caller must pair them correctly.
template <typename Enum, std::size_t N>
Result<Enum> read_enum(const Value& value, std::string_view field, const std::array<std::string_view, N>& names) {
  CORVANE_TRY(position, json::read_name(value, field, names));
  return static_cast<Enum>(position);
}

Result<ParamSpec> read_param_spec(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kParamShape));
  ParamSpec spec;
  // The lambda returns its own Result, so a failing field leaves the lambda first and the check
  // around each then passes the error out of the reader.
  CORVANE_CHECK(record.each([&](std::size_t index, const Value& field) -> Result<void> {
    const std::string_view name = kParamFields[index];
    switch (index) {
      case kName: CORVANE_TRY_ASSIGN(spec.name, json::read_string(field, name)); break;
      case kType: CORVANE_TRY_ASSIGN(spec.type, read_enum<ParamType>(field, name, kParamTypeNames)); break;
      case kRequired: CORVANE_TRY_ASSIGN(spec.required, json::read_bool(field, name)); break;
      case kScoped: CORVANE_TRY_ASSIGN(spec.scoped, json::read_bool(field, name)); break;
      case kEnumValues: CORVANE_TRY_ASSIGN(spec.enum_values, json::read_string_list(field, name)); break;
      case kDefault:
        // A null default counts as no default, so a manifest cannot declare null as a parameter's
        // default value.
        if (!field.is_null()) spec.default_value = field;
        break;
      // Catches the one index left, the description. A field added to ParamField needs its own
      // case, or it would be read as the description.
      default: CORVANE_TRY_ASSIGN(spec.description, read_optional_string(field, name)); break;
    }
    return {};
  }));
  // Comes after the visit because a missing field never reaches the switch; without this check an
  // absent name or type would leave the struct's initial value in place.
  CORVANE_CHECK(record.require_present());
  return spec;
}

Result<ResourceProfile> read_resource_profile(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kProfileShape));
  ResourceProfile profile;
  CORVANE_CHECK(record.each([&](std::size_t index, const Value& field) -> Result<void> {
    switch (index) {
      case kMemoryCeilingMb: CORVANE_TRY_ASSIGN(profile.memory_ceiling_mb, read_u32(field, kProfileFields[index])); break;
      case kCpuWeight: CORVANE_TRY_ASSIGN(profile.cpu_weight, read_u32(field, kProfileFields[index])); break;
      // Position 2, timeoutSec, is the only index that gets here.
      default: CORVANE_TRY_ASSIGN(profile.timeout_sec, read_u32(field, kProfileFields[index])); break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return profile;
}

Result<OutputSpec> read_output_spec(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kOutputShape));
  OutputSpec output;
  CORVANE_CHECK(record.each([&](std::size_t index, const Value& field) -> Result<void> {
    // With two fields the else branch can only be streaming; a third would need its own test.
    if (index == kKind) {
      CORVANE_TRY_ASSIGN(output.kind, read_enum<OutputKind>(field, "kind", kOutputKindNames));
    } else {
      CORVANE_TRY_ASSIGN(output.streaming, json::read_bool(field, "streaming"));
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return output;
}

Result<UsageExample> read_usage_example(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kExampleShape));
  UsageExample example;
  CORVANE_CHECK(record.each([&](std::size_t index, const Value& field) -> Result<void> {
    if (index == kIntent) {
      CORVANE_TRY_ASSIGN(example.intent, json::read_string(field, "intent"));
    } else {
      // Kept as raw JSON of whatever type; its keys are not compared with the declared parameters
      // here.
      example.params = field;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return example;
}

Result<Usage> read_usage(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kUsageShape));
  Usage usage;
  CORVANE_CHECK(record.each([&](std::size_t index, const Value& field) -> Result<void> {
    switch (index) {
      case kWhenToUse: CORVANE_TRY_ASSIGN(usage.when_to_use, json::read_string(field, "whenToUse")); break;
      case kExamples:
        // read_usage_example is passed as the item reader, so one malformed example fails the
        // whole usage block.
        CORVANE_TRY_ASSIGN(usage.examples, read_list<UsageExample>(field, "examples", read_usage_example));
        break;
      default: CORVANE_TRY_ASSIGN(usage.anti_patterns, json::read_string_list(field, "antiPatterns")); break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return usage;
}

// Bridges two error types: the ManifestError from parse becomes a serialization error that carries
// its display text, so a bad id surfaces as "invalid worker id: ..." like any other read failure.
Result<WorkerId> read_worker_id(const Value& value) {
  CORVANE_TRY(text, json::read_string(value, "workerId"));
  auto id = WorkerId::parse(text);
  if (!id) return fail(EngineError::serialization(id.error().display()));
  return *id;
}

// One step of the manifest read, called once for each field that is visited. No case looks at
// another field, so the order in which fields arrive does not matter.
Result<void> read_manifest_field(WorkerManifest& manifest, std::size_t index, const Value& field) {
  const std::string_view name = kManifestFields[index];
  switch (index) {
    case kWorkerId: CORVANE_TRY_ASSIGN(manifest.worker_id, read_worker_id(field)); break;
    case kGroupPath: CORVANE_TRY_ASSIGN(manifest.group_path, json::read_string_list(field, name)); break;
    case kDisplayName: CORVANE_TRY_ASSIGN(manifest.display_name, json::read_string(field, name)); break;
    case kVersion: CORVANE_TRY_ASSIGN(manifest.version, json::read_string(field, name)); break;
    case kCapabilityClass:
      CORVANE_TRY_ASSIGN(manifest.capability_class, read_enum<CapabilityClass>(field, name, kCapabilityNames));
      break;
    case kZones:
      // Captures the field name so that a bad element is reported under "zones". The list may be
      // empty or repeat a zone as far as this reader is concerned.
      CORVANE_TRY_ASSIGN(manifest.zones, read_list<Zone>(field, name, [name](const Value& zone) {
                           return read_enum<Zone>(zone, name, kZoneNames);
                         }));
      break;
    case kDescription: CORVANE_TRY_ASSIGN(manifest.description, json::read_string(field, name)); break;
    case kUsage: CORVANE_TRY_ASSIGN(manifest.usage, read_usage(field)); break;
    case kParameters: CORVANE_TRY_ASSIGN(manifest.parameters, read_list<ParamSpec>(field, name, read_param_spec)); break;
    case kDefaults:
      // The map is stored unread, so only its outer type is checked here. Anything but an object
      // is refused, null included; leaving the field out is the way to have no defaults.
      if (!field.is_object()) return fail(json::field_invalid_type(field, "a map", name));
      manifest.defaults = field;
      break;
    case kOutput: CORVANE_TRY_ASSIGN(manifest.output, read_output_spec(field)); break;
    case kResourceProfile: CORVANE_TRY_ASSIGN(manifest.resource_profile, read_resource_profile(field)); break;
    case kIdempotent: CORVANE_TRY_ASSIGN(manifest.idempotent, json::read_bool(field, name)); break;
    case kElevated: CORVANE_TRY_ASSIGN(manifest.elevated, json::read_bool(field, name)); break;
    case kSideEffects: CORVANE_TRY_ASSIGN(manifest.side_effects, read_optional_string(field, name)); break;
    case kIterative: CORVANE_TRY_ASSIGN(manifest.iterative, json::read_bool(field, name)); break;
    case kMaxIterations:
      // Null is handled before read_u32, which expects a number; the result is the same as leaving
      // the field out.
      if (field.is_null()) {
        manifest.max_iterations.reset();
      } else {
        CORVANE_TRY_ASSIGN(manifest.max_iterations, read_u32(field, name));
      }
      break;
    // Only verification, position 17, is left; a field appended after it needs its own case above.
    default: CORVANE_TRY_ASSIGN(manifest.verification, read_optional_string(field, name)); break;
  }
  return {};
}

}  // namespace

// The reverse of read_enum for this table. The index is not range checked, so the value must be
// one of the three named classes.
std::string_view capability_class_name(CapabilityClass capability) {
  return kCapabilityNames[static_cast<std::size_t>(capability)];
}

// The manifest is filled locally and returned only after every field has been read and the
// required ones were found, so a caller gets a complete manifest or an error, not a half-filled
// one.
Result<WorkerManifest> read_worker_manifest(const Value& value) {
  CORVANE_TRY(record, RecordFields<Value>::open(value, kManifestShape));
  WorkerManifest manifest;
  CORVANE_CHECK(record.each(
      [&](std::size_t index, const Value& field) { return read_manifest_field(manifest, index, field); }));
  CORVANE_CHECK(record.require_present());
  return manifest;
}

// Reduces the manifest to the facts a grant is judged on. Each parameter keeps its name and scoped
// flag, in manifest order; types, enum values and defaults are left out, so a grant rule that
// needs them must first extend the view.
invocation::grant::WorkerGrantView grant_view(const WorkerManifest& manifest) {
  invocation::grant::WorkerGrantView view;
  view.worker_id = manifest.worker_id.text();
  view.capability_class = manifest.capability_class;
  view.zones = manifest.zones;
  view.parameters.reserve(manifest.parameters.size());
  for (const ParamSpec& spec : manifest.parameters) view.parameters.push_back({spec.name, spec.scoped});
  view.elevated = manifest.elevated;
  return view;
}

}  // namespace corvane::workers
