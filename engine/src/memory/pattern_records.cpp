/*
 * Converts behaviour patterns and the whole pattern document to ordered JSON and back. Writers
 * build each object in its declared key order. Readers open a record against a shape that names
 * its fields and the ones that may be absent, take each field by its index, and return the first
 * error they meet. A whole document is first offered to the direct reader and goes through the
 * JSON tree only when that one declines it.
 */
#include "memory/pattern_records.h"

#include <array>

#include "core/json_members.h"
#include "core/overloaded.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "memory/memory_document.h"
#include "memory/pattern_document_reader.h"

namespace corvane::memory {
namespace {

using json::Ordered;

// The enumerators serve both as indexes into kPatternFields and as bit positions in the shape's
// mask of optional fields, so the enum and the name list must keep one order.
enum PatternField : std::size_t {
  kId, kTrigger, kAction, kStage, kTriggerCount, kCooccurrenceCount, kAcceptCount, kRejectCount, kCreatedAt,
  kUpdatedAt, kLastApplied
};
constexpr std::array<std::string_view, 11> kPatternFields = {
    "id",          "trigger",     "action",    "stage",     "triggerCount", "cooccurrenceCount",
    "acceptCount", "rejectCount", "createdAt", "updatedAt", "lastApplied"};
// Ten of the eleven fields are required. The mask 1u << 10 marks lastApplied as the one that may
// be absent, and because it stands last, the array form can simply end before it.
constexpr json::RecordShape kPatternShape{
    .what = "struct BehaviorPattern", .fields = kPatternFields, .array_min = 10, .defaulted = 1u << kLastApplied};

enum TriggerField : std::size_t { kKey, kExample, kScope };
constexpr std::array<std::string_view, 3> kTriggerFields = {"key", "example", "scope"};
// The same arrangement as for a pattern: key and example are required, and scope, at index 2 and
// so mask value 4, may be left off the end.
constexpr json::RecordShape kTriggerShape{
    .what = "struct PatternTrigger", .fields = kTriggerFields, .array_min = 2, .defaulted = 1u << kScope};

// read_action switches on a name's position in this list, so a reordering here would read one kind
// as another. The names must also match those action_json writes.
constexpr std::array<std::string_view, 4> kActionKinds = {"appendInstruction", "invokeTool", "applySkill",
                                                          "hintAgent"};
constexpr std::array<std::string_view, 1> kTextFields = {"text"};
constexpr std::array<std::string_view, 2> kToolFields = {"tool", "args"};
// Spelled with an underscore, unlike the document's other compound keys; action_json writes it the
// same way.
constexpr std::array<std::string_view, 1> kSkillFields = {"skill_id"};

// The position of a name is cast straight to PatternStage, so this list must follow the order of
// that enum: "active" at index 2 becomes the stage with value 2.
constexpr std::array<std::string_view, 4> kStageNames = {"observed", "proposed", "active", "suppressed"};

enum DocumentField : std::size_t { kVersion, kPatterns, kTriggerCounts, kCooccurrenceCounts };
constexpr std::array<std::string_view, 4> kDocumentFields = {"version", "patterns", "triggerCounts",
                                                             "cooccurrenceCounts"};
// All four bits are set, so every member is optional and "{}" reads as an empty document.
constexpr json::RecordShape kDocumentShape{
    .what = "struct PersistedPatterns", .fields = kDocumentFields, .defaulted = 0b1111};

// A new action variant needs a branch here, a name in kActionKinds and a case in read_action, or
// it could not make the round trip.
Ordered action_json(const PatternAction& action) {
  return std::visit(
      Overloaded{
          [](const PatternAction::AppendInstruction& a) {
            return Ordered{{"kind", "appendInstruction"}, {"text", a.text}};
          },
          // The arguments are held with their object keys in byte order and written so.
          [](const PatternAction::InvokeTool& a) {
            return Ordered{{"kind", "invokeTool"}, {"tool", a.tool}, {"args", Ordered(a.args)}};
          },
          [](const PatternAction::ApplySkill& a) { return Ordered{{"kind", "applySkill"}, {"skill_id", a.skill_id}}; },
          [](const PatternAction::HintAgent& a) { return Ordered{{"kind", "hintAgent"}, {"text", a.text}}; },
      },
      action.kind);
}

// The fields of one action variant, read past its "kind" (a member anywhere, or the first
// element of the array form).
template <typename Read>
Result<void> read_variant(const Ordered& value, std::string_view what, std::span<const std::string_view> fields,
                          Read&& read) {
  // An action has no optional fields, so the array form must hold them all. With the kind skipped,
  // the indexes count from the first real field: in ["invokeTool", "grep", {}] the tool is index 0
  // and the arguments are index 1.
  const json::RecordShape shape{.what = what, .fields = fields, .array_min = fields.size(), .skip = 1};
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, shape));
  CORVANE_CHECK(record.each(read));
  // Runs after the fields are read, so an error inside a field that is present is reported ahead
  // of a missing one found here.
  return record.require_present();
}

// The kind has to be known before anything else, since it decides which fields the rest may have;
// read_variant then opens the same value a second time with those fields.
Result<PatternAction> read_action(const Ordered& value) {
  CORVANE_TRY(kind, json::read_kind(value, "", kActionKinds));
  PatternAction action;
  switch (kind) {
    case 0:
    case 3: {
      // Both text kinds have the same single field. They differ only in the name given to the
      // shape and in the variant the text is moved into.
      std::string text;
      CORVANE_CHECK(read_variant(value, kind == 0 ? "variant AppendInstruction" : "variant HintAgent", kTextFields,
                                 [&](std::size_t, const Ordered& field) -> Result<void> {
                                   CORVANE_TRY_ASSIGN(text, json::read_string(field, "text"));
                                   return {};
                                 }));
      if (kind == 0) {
        action.kind = PatternAction::AppendInstruction{std::move(text)};
      } else {
        action.kind = PatternAction::HintAgent{std::move(text)};
      }
      return action;
    }
    case 1: {
      PatternAction::InvokeTool tool;
      CORVANE_CHECK(read_variant(value, "variant InvokeTool", kToolFields,
                                 [&](std::size_t index, const Ordered& field) -> Result<void> {
                                   if (index == 0) {
                                     CORVANE_TRY_ASSIGN(tool.tool, json::read_string(field, "tool"));
                                   } else {
                                     // Arguments are taken as any JSON value, with no check of
                                     // their type. The conversion puts object keys in byte order,
                                     // which is how action_json later writes them.
                                     tool.args = json::Value(field);
                                   }
                                   return {};
                                 }));
      action.kind = std::move(tool);
      return action;
    }
    // Only index 2, applySkill, is left for this branch.
    default: {
      PatternAction::ApplySkill skill;
      CORVANE_CHECK(read_variant(value, "variant ApplySkill", kSkillFields,
                                 [&](std::size_t, const Ordered& field) -> Result<void> {
                                   CORVANE_TRY_ASSIGN(skill.skill_id, json::read_string(field, "skill_id"));
                                   return {};
                                 }));
      action.kind = std::move(skill);
      return action;
    }
  }
}

Result<PatternTrigger> read_trigger(const Ordered& value) {
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kTriggerShape));
  PatternTrigger trigger;
  // Set before the fields are read, so a scope in the record replaces it and an absent one leaves
  // "global".
  trigger.scope = default_pattern_scope();
  CORVANE_CHECK(record.each([&](std::size_t index, const Ordered& field) -> Result<void> {
    switch (index) {
      case kKey: CORVANE_TRY_ASSIGN(trigger.key, json::read_string(field, "key")); break;
      case kExample: CORVANE_TRY_ASSIGN(trigger.example, json::read_string(field, "example")); break;
      default: CORVANE_TRY_ASSIGN(trigger.scope, json::read_string(field, "scope")); break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return trigger;
}

// Errors carry the name of the table, such as "triggerCounts", and not the count key at fault.
Result<std::map<std::string, std::uint32_t>> read_counts(const Ordered& value, std::string_view field) {
  // Null is not an object and is refused here; only a table that is absent altogether reads as
  // empty.
  if (!value.is_object()) return fail(json::field_invalid_type(value, "a map", field));
  std::map<std::string, std::uint32_t> counts;
  for (auto member = value.begin(); member != value.end(); ++member) {
    CORVANE_TRY(count, read_count(member.value(), field));
    counts[member.key()] = count;
  }
  return counts;
}

Ordered counts_json(const std::map<std::string, std::uint32_t>& counts) {
  Ordered object = Ordered::object();
  // The map yields its keys once each and in byte order, so every member is new to the object and
  // the output order depends on the content alone.
  for (const auto& [key, count] : counts) json::append_new_member(object, key, count);
  return object;
}

}  // namespace

std::string default_pattern_scope() { return "global"; }

// Every field is written each time, lastApplied as null when the pattern was never applied, so the
// object always has the eleven members of kPatternFields in that order.
Ordered behavior_pattern_json(const BehaviorPattern& pattern) {
  return Ordered{
      {"id", pattern.id},
      {"trigger",
       Ordered{{"key", pattern.trigger.key}, {"example", pattern.trigger.example}, {"scope", pattern.trigger.scope}}},
      {"action", action_json(pattern.action)},
      {"stage", std::string(pattern_stage_name(pattern.stage))},
      {"triggerCount", pattern.trigger_count},
      {"cooccurrenceCount", pattern.cooccurrence_count},
      {"acceptCount", pattern.accept_count},
      {"rejectCount", pattern.reject_count},
      {"createdAt", utc_time_json(pattern.created_at)},
      {"updatedAt", utc_time_json(pattern.updated_at)},
      {"lastApplied", pattern.last_applied ? utc_time_json(*pattern.last_applied) : Ordered(nullptr)},
  };
}

// Goes through the fields in whatever order the record gives them, then requires all but
// lastApplied to have been there.
Result<BehaviorPattern> read_behavior_pattern(const Ordered& value) {
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kPatternShape));
  BehaviorPattern pattern;
  CORVANE_CHECK(record.each([&](std::size_t index, const Ordered& field) -> Result<void> {
    // The same table gives the field's name for error messages, so the message and the index
    // cannot drift apart.
    const std::string_view name = kPatternFields[index];
    switch (index) {
      case kId: CORVANE_TRY_ASSIGN(pattern.id, json::read_string(field, name)); break;
      case kTrigger: CORVANE_TRY_ASSIGN(pattern.trigger, read_trigger(field)); break;
      case kAction: CORVANE_TRY_ASSIGN(pattern.action, read_action(field)); break;
      case kStage: {
        CORVANE_TRY(stage, json::read_name(field, name, kStageNames));
        pattern.stage = static_cast<PatternStage>(stage);
        break;
      }
      case kTriggerCount: CORVANE_TRY_ASSIGN(pattern.trigger_count, read_count(field, name)); break;
      case kCooccurrenceCount: CORVANE_TRY_ASSIGN(pattern.cooccurrence_count, read_count(field, name)); break;
      case kAcceptCount: CORVANE_TRY_ASSIGN(pattern.accept_count, read_count(field, name)); break;
      case kRejectCount: CORVANE_TRY_ASSIGN(pattern.reject_count, read_count(field, name)); break;
      case kCreatedAt: CORVANE_TRY_ASSIGN(pattern.created_at, read_utc_time(field, name)); break;
      case kUpdatedAt: CORVANE_TRY_ASSIGN(pattern.updated_at, read_utc_time(field, name)); break;
      default:
        // A null is treated like an absent field: both leave last_applied empty.
        if (!field.is_null()) CORVANE_TRY_ASSIGN(pattern.last_applied, read_utc_time(field, name));
        break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return pattern;
}

// The version written is the one the struct holds, which is 1 unless a caller set another.
Ordered persisted_patterns_json(const PersistedPatterns& document) {
  Ordered patterns = Ordered::array();
  for (const auto& pattern : document.patterns) patterns.push_back(behavior_pattern_json(pattern));
  return Ordered{{"version", document.version},
                 {"patterns", std::move(patterns)},
                 {"triggerCounts", counts_json(document.trigger_counts)},
                 {"cooccurrenceCounts", counts_json(document.cooccurrence_counts)}};
}

Result<PersistedPatterns> read_persisted_patterns_tree(std::string_view text) {
  CORVANE_TRY(value, parse_memory_document(text));
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kDocumentShape, json::RecordSource::Text));
  PersistedPatterns document;
  // The struct starts at version 1 for the sake of writers. Without this reset, a document lacking
  // "version" would pass for a current one instead of reading as 0.
  document.version = 0;
  // The result is kept instead of being returned at once, so that a failure can first be given its
  // place in the text. No check for missing fields follows, as all four are optional.
  auto read = record.each([&](std::size_t index, const Ordered& field) -> Result<void> {
    const std::string_view name = kDocumentFields[index];
    switch (index) {
      case kVersion: CORVANE_TRY_ASSIGN(document.version, read_count(field, name)); break;
      case kPatterns:
        CORVANE_TRY_ASSIGN(document.patterns, json::read_list<BehaviorPattern>(field, name, read_behavior_pattern));
        break;
      case kTriggerCounts: CORVANE_TRY_ASSIGN(document.trigger_counts, read_counts(field, name)); break;
      default: CORVANE_TRY_ASSIGN(document.cooccurrence_counts, read_counts(field, name)); break;
    }
    return {};
  });
  if (!read) return fail(json::place_in(text, read.error()));
  return document;
}

// An empty result from the direct reader is not an error; it hands the text to the tree reader,
// whose result or error then stands. Text in another form, or damaged text, therefore costs a
// second read.
Result<PersistedPatterns> read_persisted_patterns(std::string_view text) {
  if (auto written = read_written_patterns(text)) return std::move(*written);
  return read_persisted_patterns_tree(text);
}

}  // namespace corvane::memory
