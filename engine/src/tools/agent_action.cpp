#include "tools/agent_action.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::tools {
namespace {

const json::Value* member(const json::Value& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_or_empty(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The string elements of an array, in order; other elements are skipped.
std::vector<std::string> strings_of(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

AgentAction::Clarify clarify_of(const json::Value& object) {
  if (const json::Value* questions = member(object, "questions"); questions && questions->is_array()) {
    return {strings_of(*questions)};
  }
  if (const json::Value* question = member(object, "question"); question && question->is_string()) {
    return {{question->get<std::string>()}};
  }
  return {};
}

AgentAction action_of(const std::string& name, const json::Value& object, std::string_view reply) {
  if (name == "final") {
    const json::Value* answer = member(object, "answer");
    return {AgentAction::Final{answer && answer->is_string() ? answer->get<std::string>() : std::string(reply)}};
  }
  if (name == "spawn") {
    const json::Value* tasks = member(object, "tasks");
    return {AgentAction::Spawn{tasks && tasks->is_array() ? strings_of(*tasks) : std::vector<std::string>{}}};
  }
  if (name == "clarify") return {clarify_of(object)};
  if (name == "delegate") {
    return {AgentAction::Delegate{string_or_empty(object, "agent"), string_or_empty(object, "task")}};
  }
  if (name == "invoke") {
    const json::Value* params = member(object, "params");
    return {AgentAction::Invoke{string_or_empty(object, "worker"), params ? *params : json::Value::object()}};
  }
  // Any other name is a tool called by name; the whole object is its arguments.
  return {AgentAction::Invoke{name, object}};
}

}  // namespace

Result<json::Value> read_first_json_value(std::string_view text) {
  const size_t brace = text.find('{');
  if (brace == std::string_view::npos) {
    return fail(EngineError::validation("the reply holds no JSON object (no \"{\" in it)"));
  }
  auto value = json::parse_embedded(text, brace);
  if (!value) {
    return fail(EngineError::validation(
        fmt::format("the reply's JSON object could not be read: {}", value.error().message())));
  }
  return value;
}

std::optional<json::Value> first_json_value(std::string_view text) {
  auto value = read_first_json_value(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<AgentAction> read_agent_action(std::string_view reply) {
  auto value = read_first_json_value(reply);
  if (!value) return fail(value.error());
  // Reading starts at a "{", so a value that was read is an object.
  const json::Value* action = member(*value, "action");
  if (!action) return fail(EngineError::validation("the reply's action object has no \"action\" key"));
  if (!action->is_string() || action->get_ref<const std::string&>().empty()) {
    return fail(EngineError::validation(fmt::format("the reply's \"action\" is {}, expected a non-empty string",
                                                    json::describe(*action))));
  }
  return action_of(action->get<std::string>(), *value, reply);
}

std::optional<AgentAction> parse_agent_action(std::string_view reply) {
  auto action = read_agent_action(reply);
  if (!action) return std::nullopt;
  return std::move(*action);
}

std::optional<std::string> extract_action_thought(std::string_view reply) {
  auto value = first_json_value(reply);
  if (!value) return std::nullopt;
  const json::Value* thought = member(*value, "thought");
  if (!thought || !thought->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(thought->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace corvane::tools
