#include "agent/action_descriptor.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/builtin_tools.h"
#include "tools/tool_params.h"

namespace corvane::agent {
namespace {

constexpr std::size_t kEditPreviewLines = 20;
constexpr std::size_t kWritePreviewLines = 15;

void append_prefixed_lines(std::string& out, std::string_view text, std::string_view prefix, std::size_t limit) {
  auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) {
    out += prefix;
    out += lines[i];
    out += '\n';
  }
}

}  // namespace

std::string_view action_verb(std::string_view tool) {
  const invocation::BuiltinTool* builtin = invocation::find_builtin_tool(tool);
  return builtin && !builtin->verb.empty() ? builtin->verb : tool;
}

ActionDescriptor describe_action(std::string_view tool, std::string_view target) {
  return {std::string(tool), std::string(target), fmt::format("{} {}", action_verb(tool), target), std::nullopt};
}

std::optional<std::string> approval_preview(std::string_view tool, const json::Value& params) {
  if (invocation::builtin_tool_traits(tool).edits) {
    std::string preview;
    append_prefixed_lines(preview, tools::text_param(params, "search"), "- ", kEditPreviewLines);
    append_prefixed_lines(preview, tools::text_param(params, "replace"), "+ ", kEditPreviewLines);
    return preview;
  }
  if (tool == "shell") {
    const json::Value* cmd = tools::param_value(params, "cmd");
    if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
    return "$ " + cmd->get<std::string>();
  }
  if (action_verb(tool) == "write") {
    const std::string content = tools::text_param(params, "content");
    auto lines = split_lines(content);
    std::string preview;
    for (std::size_t i = 0; i < lines.size() && i < kWritePreviewLines; ++i) {
      if (i > 0) preview += '\n';
      preview += "+ ";
      preview += lines[i];
    }
    if (lines.size() > kWritePreviewLines) preview += "\n+ \u2026";
    return preview;
  }
  return std::nullopt;
}

std::string_view sensitive_action_category_name(SensitiveActionCategory category) {
  switch (category) {
    case SensitiveActionCategory::Financial:
      return "Financial";
    case SensitiveActionCategory::Communication:
      return "Communication";
    case SensitiveActionCategory::AccountCreation:
      return "AccountCreation";
    case SensitiveActionCategory::Credentials:
      return "Credentials";
    case SensitiveActionCategory::DataModification:
      return "DataModification";
    case SensitiveActionCategory::LegalTerms:
      return "LegalTerms";
  }
  return "Financial";
}

ActionDescriptor describe_sensitive_device_action(std::string_view action, SensitiveActionCategory category) {
  return {"device", std::string(action),
          fmt::format("Device Use wants to: {} [{}]", action, sensitive_action_category_name(category)), std::nullopt};
}

}  // namespace corvane::agent
