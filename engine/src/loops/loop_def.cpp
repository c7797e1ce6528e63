/*
 * Reads a loop definition from JSON, checks it and writes it back. `parse_loop_def` parses the
 * text and passes the value to `loop_def_from_json`, which opens the record and gives each nested
 * part to its own reader. Reading settles shape, types and number ranges only, so a definition
 * that reads well still has to pass `validate_loop_def` for its meaning. The name and field tables
 * tie the parts together: readers address fields by position in them, and `write_loop_def` puts
 * out the same keys.
 */
#include "loops/loop_def.h"

#include <array>

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/try.h"
#include "core/unicode_text.h"

namespace corvane::loops {
namespace {

using RecordFields = json::RecordFields<json::Value>;

// The names here and in the next list must stand in the order of their enumerators: an index found
// in the list is cast to the enum, and the enum value is the index when writing. Reordering one
// side alone would change what stored definitions mean.
constexpr std::array<std::string_view, 3> kViaNames = {"connector", "cell", "mcp"};
constexpr std::array<std::string_view, 2> kThreadPolicyNames = {"freshPerIteration", "singleThread"};
// Readers branch on positions in this and the next two lists, such as 0 for `repeat`.
// `read_condition` takes whatever is neither 0 nor 1 as `unbounded`, so a new kind needs its own
// branch.
constexpr std::array<std::string_view, 2> kSourceKinds = {"repeat", "workItems"};
constexpr std::array<std::string_view, 3> kConditionKinds = {"allItemsDone", "conditionMet", "unbounded"};
constexpr std::array<std::string_view, 2> kCadenceKinds = {"continuous", "interval"};

// These positions are the indices given to `require` and `find`; inserting a name in the middle
// would shift those of all later fields.
constexpr std::array<std::string_view, 8> kDefFields = {"id",          "name",    "request",      "source",
                                                        "termination", "cadence", "threadPolicy", "configRef"};
constexpr std::array<std::string_view, 5> kEnumeratorFields = {"via", "target", "tool", "args", "itemsPath"};
constexpr std::array<std::string_view, 3> kTerminationFields = {"condition", "maxIterations", "maxTokens"};
constexpr std::array<std::string_view, 1> kWorkItemsFields = {"enumerator"};
constexpr std::array<std::string_view, 1> kConditionMetFields = {"text"};
constexpr std::array<std::string_view, 1> kIntervalFields = {"secs"};
constexpr std::array<std::string_view, 0> kNoFields = {};

// Three elements reach `tool`, the last field that must be given; `args` and `itemsPath` may be
// left off.
constexpr json::RecordShape kEnumeratorShape{
    .what = "struct WorkItemEnumerator", .fields = kEnumeratorFields, .array_min = 3};
constexpr json::RecordShape kTerminationShape{
    .what = "struct Termination", .fields = kTerminationFields, .array_min = 2};
constexpr json::RecordShape kDefShape{.what = "struct LoopDef", .fields = kDefFields, .array_min = 5};

// The fields of a tagged union's variant: beside "kind" in an object, after it in an array.
Result<RecordFields> variant_fields(const json::Value& value, std::string_view kind,
                                    std::span<const std::string_view> fields) {
  const std::string what = fmt::format("variant {}", kind);
  // All fields of a variant are required in an array, hence the minimum. Index 0 is the first
  // field after the kind in either form: `secs` in {"kind": "interval", "secs": 30} and in
  // ["interval", 30].
  return RecordFields::open(value, {.what = what, .fields = fields, .array_min = fields.size(), .skip = 1});
}

Result<std::string> required_string(const RecordFields& record, size_t index) {
  CORVANE_TRY(value, record.require(index));
  return json::read_string(*value, record.name(index));
}

// Only a missing field gives the empty string; one that is present must pass `read_string`.
Result<std::string> optional_string(const RecordFields& record, size_t index) {
  const json::Value* value = record.find(index);
  if (!value) return std::string();
  return json::read_string(*value, record.name(index));
}

Result<WorkItemEnumerator> read_enumerator(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kEnumeratorShape));
  WorkItemEnumerator enumerator;
  CORVANE_TRY(via_value, record.require(0));
  CORVANE_TRY(via, json::read_unit_name(*via_value, "via", kViaNames));
  enumerator.via = static_cast<EnumeratorVia>(via);
  CORVANE_TRY_ASSIGN(enumerator.target, required_string(record, 1));
  CORVANE_TRY_ASSIGN(enumerator.tool, required_string(record, 2));
  // Taken over as whatever JSON value it is, without a check of its type.
  if (const json::Value* args = record.find(3)) enumerator.args = *args;
  CORVANE_TRY_ASSIGN(enumerator.items_path, optional_string(record, 4));
  return enumerator;
}

Result<LoopSource> read_source(const json::Value& value) {
  CORVANE_TRY(kind, json::read_kind(value, "source", kSourceKinds));
  if (kind == 0) return RepeatSource{};
  CORVANE_TRY(record, variant_fields(value, "workItems", kWorkItemsFields));
  CORVANE_TRY(enumerator_value, record.require(0));
  CORVANE_TRY(enumerator, read_enumerator(*enumerator_value));
  return WorkItemsSource{std::move(enumerator)};
}

Result<TerminationCondition> read_condition(const json::Value& value) {
  CORVANE_TRY(kind, json::read_kind(value, "condition", kConditionKinds));
  switch (kind) {
    case 0: return AllItemsDone{};
    case 1: {
      CORVANE_TRY(record, variant_fields(value, "conditionMet", kConditionMetFields));
      CORVANE_TRY(text, required_string(record, 0));
      return ConditionMet{std::move(text)};
    }
    default: return Unbounded{};
  }
}

Result<Termination> read_termination(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kTerminationShape));
  Termination termination;
  if (const json::Value* condition = record.find(0)) CORVANE_TRY_ASSIGN(termination.condition, read_condition(*condition));
  CORVANE_TRY(max_value, record.require(1));
  // The bound makes the narrowing cast below lossless. A 0 is not refused until
  // `validate_loop_def`.
  CORVANE_TRY(max, json::read_unsigned(*max_value, "maxIterations", UINT32_MAX, "u32"));
  termination.max_iterations = static_cast<std::uint32_t>(max);
  // Null is treated like a missing field, because `termination_json` writes null when no token
  // limit is set.
  if (const json::Value* tokens = record.find(2); tokens && !tokens->is_null()) {
    CORVANE_TRY_ASSIGN(termination.max_tokens, json::read_unsigned(*tokens, "maxTokens", UINT64_MAX, "u64"));
  }
  return termination;
}

Result<Cadence> read_cadence(const json::Value& value) {
  CORVANE_TRY(kind, json::read_kind(value, "cadence", kCadenceKinds));
  if (kind == 0) return ContinuousCadence{};
  CORVANE_TRY(record, variant_fields(value, "interval", kIntervalFields));
  CORVANE_TRY(secs_value, record.require(0));
  CORVANE_TRY(secs, json::read_unsigned(*secs_value, "secs", UINT64_MAX, "u64"));
  return IntervalCadence{secs};
}

// Unicode white space alone counts as blank, so a name made of spaces is refused.
bool blank(std::string_view text) { return trim_unicode(text).empty(); }

json::Ordered kind_object(std::string_view kind) {
  json::Ordered object = json::Ordered::object();
  object["kind"] = kind;
  return object;
}

json::Ordered source_json(const LoopSource& source) {
  // Whatever is not a work item source is written as `repeat`, so a further alternative would need
  // a branch here.
  if (const auto* items = std::get_if<WorkItemsSource>(&source)) {
    const WorkItemEnumerator& e = items->enumerator;
    json::Ordered object = kind_object("workItems");
    json::Ordered enumerator = json::Ordered::object();
    enumerator["via"] = enumerator_via_name(e.via);
    enumerator["target"] = e.target;
    enumerator["tool"] = e.tool;
    enumerator["args"] = json::Ordered(e.args);  // keys stay in the byte order they are held in
    enumerator["itemsPath"] = e.items_path;
    object["enumerator"] = std::move(enumerator);
    return object;
  }
  return kind_object("repeat");
}

json::Ordered termination_json(const Termination& termination) {
  json::Ordered condition;
  if (std::holds_alternative<AllItemsDone>(termination.condition)) {
    condition = kind_object("allItemsDone");
  } else if (const auto* met = std::get_if<ConditionMet>(&termination.condition)) {
    condition = kind_object("conditionMet");
    condition["text"] = met->text;
  } else {
    condition = kind_object("unbounded");
  }
  json::Ordered object = json::Ordered::object();
  object["condition"] = std::move(condition);
  object["maxIterations"] = termination.max_iterations;
  // The key is written even when no limit is set. Both branches are wrapped because the
  // conditional needs one common type.
  object["maxTokens"] = termination.max_tokens ? json::Ordered(*termination.max_tokens) : json::Ordered(nullptr);
  return object;
}

json::Ordered cadence_json(const Cadence& cadence) {
  if (const auto* interval = std::get_if<IntervalCadence>(&cadence)) {
    json::Ordered object = kind_object("interval");
    object["secs"] = interval->secs;
    return object;
  }
  return kind_object("continuous");
}

}  // namespace

// The value must be one the table covers, as the index is not checked.
std::string_view enumerator_via_name(EnumeratorVia via) { return kViaNames[static_cast<size_t>(via)]; }
std::string_view thread_policy_name(ThreadPolicy policy) { return kThreadPolicyNames[static_cast<size_t>(policy)]; }

Result<LoopDef> loop_def_from_json(const json::Value& value) {
  // An array must reach `termination`, the last field that cannot be left out.
  CORVANE_TRY(record, RecordFields::open(value, kDefShape));
  // Starts from the struct's defaults, which stay for `source`, `cadence` and `threadPolicy` when
  // those are left out.
  LoopDef def;
  CORVANE_TRY_ASSIGN(def.id, required_string(record, 0));
  CORVANE_TRY_ASSIGN(def.name, required_string(record, 1));
  CORVANE_TRY_ASSIGN(def.request, required_string(record, 2));
  // Required before the optional source is read, so a missing termination is reported ahead of an
  // error inside `source`.
  CORVANE_TRY(termination, record.require(4));
  if (const json::Value* source = record.find(3)) CORVANE_TRY_ASSIGN(def.source, read_source(*source));
  CORVANE_TRY_ASSIGN(def.termination, read_termination(*termination));
  if (const json::Value* cadence = record.find(5)) CORVANE_TRY_ASSIGN(def.cadence, read_cadence(*cadence));
  if (const json::Value* policy = record.find(6)) {
    CORVANE_TRY(index, json::read_unit_name(*policy, "threadPolicy", kThreadPolicyNames));
    def.thread_policy = static_cast<ThreadPolicy>(index);
  }
  CORVANE_TRY_ASSIGN(def.config_ref, optional_string(record, 7));
  return def;
}

Result<LoopDef> parse_loop_def(std::string_view text) {
  CORVANE_TRY(value, json::parse(text));
  auto def = loop_def_from_json(value);
  // The readers see only the parsed value, so the text is joined to their error here, where both
  // are at hand.
  if (!def) return fail(json::place_in(text, def.error()));
  return def;
}

// Gives the first problem found, in the order of the checks, or nullopt when there is none.
std::optional<std::string> validate_loop_def(const LoopDef& def) {
  if (blank(def.id)) return "loop id is required";
  if (blank(def.name)) return "loop name is required";
  if (blank(def.request)) return "loop request (the per-iteration prompt) is required";
  const std::uint32_t max = def.termination.max_iterations;
  if (max == 0) return "termination.maxIterations must be at least 1";
  // The ceiling itself is allowed; only a greater number is refused.
  if (max > kMaxLoopIterations) {
    return fmt::format("termination.maxIterations {} exceeds the ceiling {}", max, kMaxLoopIterations);
  }
  const auto* items = std::get_if<WorkItemsSource>(&def.source);
  // Ending when all items are done needs a source of items, which `repeat` is not. The reverse is
  // free: a `workItems` source may go with any condition.
  if (std::holds_alternative<AllItemsDone>(def.termination.condition) && !items) {
    return "termination allItemsDone requires a workItems source";
  }
  if (items && (blank(items->enumerator.target) || blank(items->enumerator.tool))) {
    return "workItems enumerator needs a target and a tool";
  }
  return std::nullopt;
}

// Writes every field, those at their defaults included, in the order of `kDefFields`, so the
// output does not depend on defaults when it is read back.
std::string write_loop_def(const LoopDef& def) {
  json::Ordered object = json::Ordered::object();
  object["id"] = def.id;
  object["name"] = def.name;
  object["request"] = def.request;
  object["source"] = source_json(def.source);
  object["termination"] = termination_json(def.termination);
  object["cadence"] = cadence_json(def.cadence);
  object["threadPolicy"] = thread_policy_name(def.thread_policy);
  object["configRef"] = def.config_ref;
  return json::to_pretty(object);
}

}  // namespace corvane::loops
