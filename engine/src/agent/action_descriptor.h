#pragma once
// How an action is described when the user is asked to approve it: the `ActionDescriptor`
// (tool, target, a one-line summary), the preview of what a built-in action would change, and
// the category names of sensitive device actions that device-use summaries carry. Pure
// functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "device_use/device_policy.h"

namespace corvane::agent {

struct ActionDescriptor {
  std::string tool;    // the tool name as the model gave it
  std::string target;  // the path or command the action touches, as the caller extracted it
  std::string summary;
  std::optional<std::string> detail;  // absent for the agent loop's own actions

  bool operator==(const ActionDescriptor&) const = default;
};

// The verb of a tool: "edit" for "edit" and "edit_file", "run" for "shell", "write" for
// "write_file", "delete" for "delete_file", any other name is its own verb.
std::string_view action_verb(std::string_view tool);

// {tool, target, "{verb} {target}", no detail}.
ActionDescriptor describe_action(std::string_view tool, std::string_view target);

// What the action would change, for the approval prompt; none for tools without a preview:
// - "edit", "edit_file": "- {line}\n" for each of the first 20 lines of "search", then
//   "+ {line}\n" for each of the first 20 lines of "replace";
// - "shell": "$ {cmd}" when "cmd" is a string;
// - "write_file": the first 15 lines of "content" as "+ {line}" joined by line feeds, then
//   "\n+ …" when it has more (an empty content gives an empty preview).
std::optional<std::string> approval_preview(std::string_view tool, const json::Value& params);

// The categories of sensitive device actions: the device policy's risk categories.
using SensitiveActionCategory = device_use::RiskCategory;
// "Financial", "Communication", "AccountCreation", "Credentials", "DataModification",
// "LegalTerms".
std::string_view sensitive_action_category_name(SensitiveActionCategory category);

// The descriptor the device-use step asks approval with: tool "device", the requested action
// as target and the summary "Device Use wants to: {action} [{category}]".
ActionDescriptor describe_sensitive_device_action(std::string_view action, SensitiveActionCategory category);

}  // namespace corvane::agent
