#pragma once
// The model's reply at each step of an agent run, read into the run's next action. The reply
// is outside input: reading it never throws and never fails the run; a reply that cannot be
// read yields no action, and `read_agent_action` says why for the run's log.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::tools {

// The next step of a run, as the model asked for it. Plain owned data.
struct AgentAction {
  // Call a tool or worker with these arguments.
  struct Invoke {
    std::string tool;
    json::Value params;
    bool operator==(const Invoke&) const = default;
  };
  // Hand a task to another agent.
  struct Delegate {
    std::string agent;
    std::string task;
    bool operator==(const Delegate&) const = default;
  };
  // Split the work into these tasks.
  struct Spawn {
    std::vector<std::string> tasks;
    bool operator==(const Spawn&) const = default;
  };
  // Ask the user these questions.
  struct Clarify {
    std::vector<std::string> questions;
    bool operator==(const Clarify&) const = default;
  };
  // Finish with this answer.
  struct Final {
    std::string answer;
    bool operator==(const Final&) const = default;
  };

  std::variant<Invoke, Delegate, Spawn, Clarify, Final> step;
  bool operator==(const AgentAction&) const = default;
};

// The JSON value that begins at the first "{" of the text, whatever precedes it (prose, a
// Markdown fence) and whatever follows it; a repeated key takes its last value. There is no
// second attempt at a later "{". The error says why there is none: "the reply holds no JSON
// object (no \"{\" in it)" or "the reply's JSON object could not be read: {reader's positioned
// message}".
Result<json::Value> read_first_json_value(std::string_view text);
std::optional<json::Value> first_json_value(std::string_view text);

// The action of a reply. Validation errors name the cause: the two of `read_first_json_value`,
// "the reply's action object has no \"action\" key" and "the reply's \"action\" is {what it is},
// expected a non-empty string". A field of the wrong type never rejects a reply: it falls back
// to its default (empty text, empty list, the whole reply as the final answer).
Result<AgentAction> read_agent_action(std::string_view reply);
// The same without the reason: none when the reply holds no usable action.
std::optional<AgentAction> parse_agent_action(std::string_view reply);

// The reply's "thought" with Unicode white space trimmed at both ends; none when the reply is
// unreadable, or the thought is missing, not a string or blank.
std::optional<std::string> extract_action_thought(std::string_view reply);

}  // namespace corvane::tools
