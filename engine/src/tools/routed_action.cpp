/*
 * Turns the action name an agent uses into the capability id of a live worker. One step rewrites
 * typed edit names to fit the file and the known edit kinds; the other looks for a registered
 * worker, trying the exact name first and then the built-in tool table, and gives none when no
 * worker fits.
 */
#include "tools/routed_action.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/unicode_text.h"
#include "invocation/builtin_tools.h"
#include "tools/live_workers.h"
#include "tools/tool_params.h"

namespace corvane::tools {

namespace {

constexpr std::string_view kEditPrefix = "file.edit.";
// Only names longer than "file.edit" are typed edits.
constexpr std::size_t kPlainEditLength = 9;

constexpr std::string_view kShellCharacters = "<>\n$&;`|";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks only whether the status call succeeds, so a folder counts as well; the error code overload
// keeps a failure from throwing.
bool file_metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  return !error;
}

// Expects a trimmed, lower-cased name. "ls -la" has no listed character but splits into two words,
// so it counts as a command.
bool shell_like(std::string_view lowered) {
  if (const auto* tool = invocation::find_builtin_tool(lowered); tool && tool->traits.shell) return true;
  if (lowered.find_first_of(kShellCharacters) != std::string_view::npos) return true;
  // A trimmed name that still holds white space is several words: a command line.
  return split_unicode_whitespace(lowered).size() > 1;
}

std::optional<std::string> builtin_capability(std::string_view lowered, const json::Value& params) {
  if (lowered.size() < 2 || lowered.size() > 15) return std::nullopt;
  const auto* tool = invocation::find_builtin_tool(lowered);
  if (tool == nullptr) return std::nullopt;
  // For editing tools the worker depends on the file's path, so the table's own capability is not
  // used.
  if (tool->traits.edits) return std::string(invocation::edit_worker_for_path(text_param(params, "path")));
  if (tool->capability.empty()) return std::nullopt;
  return std::string(tool->capability);
}

}  // namespace

RoutedAction normalize_routed_action(const std::filesystem::path& cwd, std::string_view name,
                                     const json::Value& params) {
  // Other names, plain "file.edit" with its 9 characters among them, pass through unchanged.
  if (name.size() <= kPlainEditLength || !name.starts_with(kEditPrefix)) return {std::string(name), params};
  std::string path = text_param(params, "path");
  bool exists = !path.empty() && file_metadata_readable(cwd / path);
  if (!exists) {
    const json::Value* content = param_value(params, "content");
    // An edit of a missing file becomes a creation, its text taken from "content" or else
    // "replace"; other parameters are dropped. Without either string it stays an edit.
    if (content == nullptr || !content->is_string()) content = param_value(params, "replace");
    if (content != nullptr && content->is_string()) {
      return {"file.create", json::Value{{"path", path}, {"content", *content}}};
    }
  }
  // An edit kind that is not listed falls back to the text editor.
  if (listed(invocation::kEditKinds, name.substr(kEditPrefix.size()))) return {std::string(name), params};
  return {"file.edit.text", params};
}

std::optional<std::string> resolve_worker_capability_for_action(const LiveWorkerCatalogue& catalogue,
                                                                std::string_view name, const json::Value& params) {
  std::string_view trimmed = trim_unicode(name);
  // The exact id wins before lower-casing and before the shell test, so a registered worker is
  // found whatever its name looks like.
  if (catalogue.holds(trimmed)) return std::string(trimmed);
  std::string lowered = to_lower_ascii(trimmed);
  if (shell_like(lowered)) return std::nullopt;
  auto capability = builtin_capability(lowered, params);
  if (!capability) return std::nullopt;
  if (catalogue.holds(*capability)) return capability;
  // When the specific edit worker is not registered, the text one serves instead, provided it is
  // registered itself.
  if (capability->starts_with(kEditPrefix) && catalogue.holds("file.edit.text")) return std::string("file.edit.text");
  return std::nullopt;
}

bool is_mutating_worker_op(std::string_view name) { return invocation::builtin_tool_traits(name).changes_state; }

}  // namespace corvane::tools
