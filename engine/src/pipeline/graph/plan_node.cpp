/*
 * Converts plan nodes between JSON and PlanNode values. Reading is table-driven: a record type has
 * an array pairing keys with reader functions, read_fields runs the object's members through it,
 * and the returned bitset lets the caller check required keys. Absent keys keep the record's
 * default values, and the first error ends the read. Writing builds an ordered object key by key,
 * so the order of the assignments is the order in the text. The text arrays for node type and
 * fallback serve both directions and are indexed by enumerator value.
 */
#include "pipeline/graph/plan_node.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/try.h"

namespace corvane::pipeline {
namespace {

using json::Ordered;

// Position is the numeric value of PlanNodeType: read_node_type casts the index to the enum and
// plan_node_type_text casts back, so the order must follow the enumerators.
constexpr std::array<std::string_view, 7> kTypeTexts = {"root",     "delegator",    "sub_delegator", "agent",
                                                        "subagent", "doc_research", "code_research"};
// Shares its index with kTypeTexts, so both arrays have to be extended or reordered together.
constexpr std::array<std::string_view, 7> kTypeNames = {"Root",     "Delegator",   "SubDelegator", "Agent",
                                                        "SubAgent", "DocResearch", "CodeResearch"};
// Position is the numeric value of PlacementFallback, cast in both directions like kTypeTexts.
constexpr std::array<std::string_view, 3> kFallbackTexts = {"local", "queue", "fail"};

EngineError serialization(std::string message) { return EngineError::serialization(std::move(message)); }
// `expected` goes into the message as it stands, so callers pass the whole phrase, backticks
// included.
EngineError unknown_variant(std::string_view text, std::string_view expected) {
  return serialization(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

// Lets a field lambda be a single expression: a good value is moved into `target`, an error is
// passed on with `target` untouched. T is deduced from both arguments, so the reader must yield
// exactly the field's type; fields that need a conversion, such as maxIterations, have a longer
// lambda instead.
template <typename T>
Result<void> assign(T& target, Result<T> value) {
  if (!value) return fail(std::move(value).error());
  target = std::move(*value);
  return {};
}

Result<std::string> read_string(const Ordered& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Only null gives an empty optional; an empty string stays a present value.
Result<std::optional<std::string>> read_optional_string(const Ordered& value) {
  if (value.is_null()) return std::optional<std::string>();
  CORVANE_TRY(text, read_string(value));
  return std::optional<std::string>(std::move(text));
}

// One element that is not a string, null included, fails the whole list; an empty array gives an
// empty vector.
Result<std::vector<std::string>> read_strings(const Ordered& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Ordered& element : value) {
    CORVANE_TRY(text, read_string(element));
    out.push_back(std::move(text));
  }
  return out;
}

Result<bool> read_bool(const Ordered& value) {
  if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// A JSON integer from 0 to `max`: a negative or larger integer is an invalid value, a number
// with a fraction or an exponent (or an integer beyond 64 bits) an invalid type.
Result<std::uint64_t> read_unsigned(const Ordered& value, std::uint64_t max, std::string_view expected) {
  // With a max of 4294967295, 5 returns from this branch, while 4294967296 enters it, fails the
  // comparison and reaches the invalid value error at the end. -1 is an integer but not unsigned,
  // so it skips both branches and ends there too; 1.5 is no integer and takes the invalid type
  // branch.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
  } else if (!value.is_number_integer()) {
    return fail(json::invalid_type(value, expected));
  }
  return fail(serialization(fmt::format("invalid value: {}, expected {}", json::describe(value), expected)));
}

// Accepts integers as well as fractions; the number is read as a double and then narrowed to the
// nearest float, which score_json takes into account when writing.
Result<std::optional<float>> read_optional_f32(const Ordered& value) {
  if (value.is_null()) return std::optional<float>();
  if (!value.is_number()) return fail(json::invalid_type(value, "f32"));
  return std::optional<float>(static_cast<float>(value.get<double>()));
}

Result<void> require_object(const Ordered& value, std::string_view what) {
  if (!value.is_object()) return fail(json::invalid_type(value, what));
  return {};
}

// One known key of a record and how its value is read into the record.
template <typename Record>
struct Field {
  std::string_view key;
  // A plain function pointer is enough because the field lambdas capture nothing.
  Result<void> (*read)(Record&, const Ordered&);
};

// Reads the members of `object` in the text's order: known keys through their field, unknown
// ones skipped. (The strict JSON reader has already refused a key given twice.) Returns which
// fields were present.
template <typename Record, std::size_t N>
Result<std::bitset<N>> read_fields(const Ordered& object, const std::array<Field<Record>, N>& fields, Record& out) {
  // Bit i stands for fields[i], so callers test presence by position in their own table.
  std::bitset<N> seen;
  for (auto member = object.begin(); member != object.end(); ++member) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key() != fields[i].key) continue;
      // An error returns at once and leaves `out` partly filled; the callers return the error too
      // and drop that record.
      CORVANE_CHECK(fields[i].read(out, member.value()));
      seen.set(i);
      break;
    }
  }
  return seen;
}

Result<PlanNodeType> read_node_type(const Ordered& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "enum PlanNodeType"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kTypeTexts.size(); ++i) {
    if (text == kTypeTexts[i]) return static_cast<PlanNodeType>(i);
  }
  // Accepted aliases that are absent from kTypeTexts, so they do not survive a round trip:
  // "research" is read as DocResearch and written back in that type's canonical text.
  if (text == "sub_agent") return PlanNodeType::SubAgent;
  if (text == "research") return PlanNodeType::DocResearch;
  return fail(unknown_variant(text,
                              "one of `root`, `delegator`, `sub_delegator`, `agent`, `sub_agent`, `subagent`, "
                              "`doc_research`, `research`, `code_research`"));
}

Result<NodeOrigin> read_origin(const Ordered& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "internally tagged enum NodeOrigin"));
  const Ordered* kind = json::member(value, "kind");
  if (!kind) return fail(json::missing_field("kind"));
  if (!kind->is_string()) return fail(json::invalid_type(*kind, "variant identifier"));
  const auto& text = kind->get_ref<const std::string&>();
  // Returns before "id" is looked at, so an id beside a dynamic kind is ignored whatever its type.
  // This relies on a default NodeOrigin being the dynamic one.
  if (text == "dynamic") return NodeOrigin{};
  if (text != "preconfigured") return fail(unknown_variant(text, "`preconfigured` or `dynamic`"));
  // Required for the preconfigured kind only; an empty string is accepted, a null is not.
  const Ordered* id = json::member(value, "id");
  if (!id) return fail(json::missing_field("id"));
  NodeOrigin origin{NodeOrigin::Kind::Preconfigured, {}};
  CORVANE_CHECK(assign(origin.id, read_string(*id)));
  return origin;
}

Result<ExpectedResult> read_expected_result(const Ordered& value) {
  CORVANE_CHECK(require_object(value, "struct ExpectedResult"));
  // The position of "description" matters, because bit 0 is tested below.
  static const std::array<Field<ExpectedResult>, 3> fields{{
      {"description", [](ExpectedResult& r, const Ordered& v) { return assign(r.description, read_string(v)); }},
      {"successCriteria",
       [](ExpectedResult& r, const Ordered& v) { return assign(r.success_criteria, read_strings(v)); }},
      {"verification", [](ExpectedResult& r, const Ordered& v) { return assign(r.verification, read_string(v)); }},
  }};
  ExpectedResult out;
  CORVANE_TRY(seen, read_fields(value, fields, out));
  // Checked after all members were read, so {"verification": 5} reports the wrong type, not the
  // missing description.
  if (!seen[0]) return fail(json::missing_field("description"));
  return out;
}

// No key is required: {} yields default grants, while null is not an object and is refused.
Result<ToolGrants> read_tool_grants(const Ordered& value) {
  CORVANE_CHECK(require_object(value, "struct ToolGrants"));
  static const std::array<Field<ToolGrants>, 4> fields{{
      {"mcp", [](ToolGrants& t, const Ordered& v) { return assign(t.mcp, read_strings(v)); }},
      {"cells", [](ToolGrants& t, const Ordered& v) { return assign(t.cells, read_strings(v)); }},
      {"webSearch", [](ToolGrants& t, const Ordered& v) { return assign(t.web_search, read_bool(v)); }},
      {"workers", [](ToolGrants& t, const Ordered& v) { return assign(t.workers, read_strings(v)); }},
  }};
  ToolGrants out;
  CORVANE_CHECK(read_fields(value, fields, out));
  return out;
}

// The match is exact and case-sensitive, without aliases, unlike the node type.
Result<PlacementFallback> read_fallback(const Ordered& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "enum PlacementFallback"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kFallbackTexts.size(); ++i) {
    if (text == kFallbackTexts[i]) return static_cast<PlacementFallback>(i);
  }
  return fail(unknown_variant(text, "one of `local`, `queue`, `fail`"));
}

// Null means no placement, {} means a placement with default values. The difference survives
// writing, since plan_node_to_json emits the key only when a placement is present.
Result<std::optional<Placement>> read_placement(const Ordered& value) {
  if (value.is_null()) return std::optional<Placement>();
  CORVANE_CHECK(require_object(value, "struct Placement"));
  static const std::array<Field<Placement>, 4> fields{{
      {"pin", [](Placement& p, const Ordered& v) { return assign(p.pin, read_optional_string(v)); }},
      {"require", [](Placement& p, const Ordered& v) { return assign(p.require, read_strings(v)); }},
      {"prefer", [](Placement& p, const Ordered& v) { return assign(p.prefer, read_strings(v)); }},
      {"fallback", [](Placement& p, const Ordered& v) { return assign(p.fallback, read_fallback(v)); }},
  }};
  Placement out;
  CORVANE_CHECK(read_fields(value, fields, out));
  return std::optional<Placement>(std::move(out));
}

// The node's fields in record order; the first, second and fourth are required.
const std::array<Field<PlanNode>, 22>& node_fields() {
  // Entries 0, 1 and 3 are tested by position in plan_node_from_json, so inserting or moving an
  // entry near the top changes which keys are required. A new field also needs the array size
  // raised here and in the return type, and a matching line in plan_node_to_json.
  static const std::array<Field<PlanNode>, 22> fields{{
      {"nodeId", [](PlanNode& n, const Ordered& v) { return assign(n.node_id, read_string(v)); }},
      {"type", [](PlanNode& n, const Ordered& v) { return assign(n.type, read_node_type(v)); }},
      {"agentRef", [](PlanNode& n, const Ordered& v) { return assign(n.agent_ref, read_string(v)); }},
      {"task", [](PlanNode& n, const Ordered& v) { return assign(n.task, read_string(v)); }},
      {"category", [](PlanNode& n, const Ordered& v) { return assign(n.category, read_string(v)); }},
      {"origin", [](PlanNode& n, const Ordered& v) { return assign(n.origin, read_origin(v)); }},
      {"request", [](PlanNode& n, const Ordered& v) { return assign(n.request, read_string(v)); }},
      {"expectedResult",
       [](PlanNode& n, const Ordered& v) { return assign(n.expected_result, read_expected_result(v)); }},
      {"maxIterations",
       [](PlanNode& n, const Ordered& v) -> Result<void> {
         // The bound passed here makes the narrowing cast on the next line lossless; a larger
         // number is refused, not wrapped.
         CORVANE_TRY(number, read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
         n.max_iterations = static_cast<std::uint32_t>(number);
         return {};
       }},
      {"tokenCap",
       [](PlanNode& n, const Ordered& v) {
         // The bound is the type's own maximum, so only a negative number or one that is not a
         // 64-bit integer can fail.
         return assign(n.token_cap, read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64"));
       }},
      // The planner is told to write null on a node that runs alone: null is no group.
      {"parallelGroup",
       [](PlanNode& n, const Ordered& v) -> Result<void> {
         CORVANE_TRY(group, read_optional_string(v));
         // Null and "" both become the empty group, which is written back as "" and not as null.
         n.parallel_group = group.value_or("");
         return {};
       }},
      {"dependsOn", [](PlanNode& n, const Ordered& v) { return assign(n.depends_on, read_strings(v)); }},
      {"tools", [](PlanNode& n, const Ordered& v) { return assign(n.tools, read_tool_grants(v)); }},
      {"delegations", [](PlanNode& n, const Ordered& v) { return assign(n.delegations, read_strings(v)); }},
      {"childPlanRef", [](PlanNode& n, const Ordered& v) { return assign(n.child_plan_ref, read_optional_string(v)); }},
      {"resolvedModel", [](PlanNode& n, const Ordered& v) { return assign(n.resolved_model, read_optional_string(v)); }},
      {"resolvedSpecialist",
       [](PlanNode& n, const Ordered& v) { return assign(n.resolved_specialist, read_optional_string(v)); }},
      {"specialistScore", [](PlanNode& n, const Ordered& v) { return assign(n.specialist_score, read_optional_f32(v)); }},
      {"preferredSpecialistGroup",
       [](PlanNode& n, const Ordered& v) { return assign(n.preferred_specialist_group, read_optional_string(v)); }},
      {"roleId", [](PlanNode& n, const Ordered& v) { return assign(n.role_id, read_optional_string(v)); }},
      {"resolvedRole", [](PlanNode& n, const Ordered& v) { return assign(n.resolved_role, read_optional_string(v)); }},
      {"placement", [](PlanNode& n, const Ordered& v) { return assign(n.placement, read_placement(v)); }},
  }};
  return fields;
}

// For keys that are written even when unset; other optional fields leave their key out instead.
Ordered optional_json(const std::optional<std::string>& value) { return value ? Ordered(*value) : Ordered(nullptr); }

// The shortest decimal that reads back as the same 32-bit float, carried as the double
// nearest to it (which the writer prints with the same digits).
Ordered score_json(float score) {
  // JSON has no form for NaN or infinity; the null written instead is read back as no score.
  if (!std::isfinite(score)) return nullptr;
  // The float nearest to 0.1 is formatted as "0.1" and parsed to the double 0.1. Converting the
  // float directly to double would print as 0.10000000149011612.
  return std::strtod(fmt::format("{}", score).c_str(), nullptr);
}

// Counterpart of read_origin: an id held by a dynamic origin is not written, just as it would not
// be read.
Ordered origin_json(const NodeOrigin& origin) {
  Ordered out = Ordered::object();
  if (origin.kind == NodeOrigin::Kind::Dynamic) {
    out["kind"] = "dynamic";
  } else {
    out["kind"] = "preconfigured";
    out["id"] = origin.id;
  }
  return out;
}

Ordered placement_json(const Placement& placement) {
  Ordered out = Ordered::object();
  // Only the pin can be left out; the two lists are written even when empty, and the fallback even
  // when it is the default.
  if (placement.pin) out["pin"] = *placement.pin;
  out["require"] = placement.require;
  out["prefer"] = placement.prefer;
  out["fallback"] = kFallbackTexts[static_cast<std::size_t>(placement.fallback)];
  return out;
}

}  // namespace

// Member types are checked while reading and required keys afterwards, so a wrongly typed member
// is reported ahead of a missing nodeId.
Result<PlanNode> plan_node_from_json(const json::Ordered& value) {
  CORVANE_CHECK(require_object(value, "struct PlanNode"));
  PlanNode node;
  CORVANE_TRY(seen, read_fields(value, node_fields(), node));
  // Positions of nodeId, type and task in node_fields(). With several missing, the lowest position
  // is reported, so {} names nodeId.
  for (std::size_t required : {0, 1, 3}) {
    if (!seen[required]) return fail(json::missing_field(node_fields()[required].key));
  }
  return node;
}

Result<PlanNode> deserialize_plan_node(std::string_view text) {
  // Malformed text fails here, before any field is read. The ordered value keeps the text's member
  // order, which decides which of several bad members is reported.
  CORVANE_TRY(value, json::parse_ordered(text));
  return plan_node_from_json(value);
}

// Keys follow the order of node_fields(). A field left out here would be lost when a written node
// is read again.
json::Ordered plan_node_to_json(const PlanNode& node) {
  Ordered out = Ordered::object();
  out["nodeId"] = node.node_id;
  out["type"] = plan_node_type_text(node.type);
  out["agentRef"] = node.agent_ref;
  out["task"] = node.task;
  out["category"] = node.category;
  out["origin"] = origin_json(node.origin);
  out["request"] = node.request;
  // Written even when its texts are empty, because the reader demands a description as soon as
  // expectedResult is present.
  Ordered expected = Ordered::object();
  expected["description"] = node.expected_result.description;
  expected["successCriteria"] = node.expected_result.success_criteria;
  expected["verification"] = node.expected_result.verification;
  out["expectedResult"] = std::move(expected);
  out["maxIterations"] = node.max_iterations;
  out["tokenCap"] = node.token_cap;
  out["parallelGroup"] = node.parallel_group;
  out["dependsOn"] = node.depends_on;
  Ordered tools = Ordered::object();
  tools["mcp"] = node.tools.mcp;
  tools["cells"] = node.tools.cells;
  tools["webSearch"] = node.tools.web_search;
  tools["workers"] = node.tools.workers;
  out["tools"] = std::move(tools);
  out["delegations"] = node.delegations;
  // This key and the next appear as null when unset, while the optional ones after them are
  // omitted; the reader accepts either form.
  out["childPlanRef"] = optional_json(node.child_plan_ref);
  out["resolvedModel"] = optional_json(node.resolved_model);
  if (node.resolved_specialist) out["resolvedSpecialist"] = *node.resolved_specialist;
  // The key depends on the optional being set, not on its number: a NaN score still writes the
  // key, with null as value.
  if (node.specialist_score) out["specialistScore"] = score_json(*node.specialist_score);
  if (node.preferred_specialist_group) out["preferredSpecialistGroup"] = *node.preferred_specialist_group;
  if (node.role_id) out["roleId"] = *node.role_id;
  if (node.resolved_role) out["resolvedRole"] = *node.resolved_role;
  if (node.placement) out["placement"] = placement_json(*node.placement);
  return out;
}

// The index is not range-checked, so `type` must be a real enumerator. The returned view points at
// a string literal and stays valid for the whole program.
std::string_view plan_node_type_text(PlanNodeType type) { return kTypeTexts[static_cast<std::size_t>(type)]; }
std::string_view plan_node_type_name(PlanNodeType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::string_view role_kind_name(RoleKind role) {
  // get_if yields null instead of throwing for another alternative, so whatever is not a RoleSlot
  // is named "category".
  if (const auto* slot = std::get_if<model::RoleSlot>(&role)) return model::role_slot_name(*slot);
  return "category";
}

std::string_view binding_origin_name(BindingOrigin origin) {
  // Position is the numeric value of BindingOrigin, so a new enumerator needs its name at the same
  // place.
  static constexpr std::array<std::string_view, 5> kNames = {"Trio", "PlanNode", "AgentBinding", "ConfigDefault",
                                                              "EmbeddedDefault"};
  return kNames[static_cast<std::size_t>(origin)];
}

}  // namespace corvane::pipeline
