#pragma once
// How a built-in agent action is named before it is routed: the normalised name and params,
// which worker capability (if any) serves it, and whether it changes state so that a mission
// iteration must apply it at most once. Pure functions, except that normalising an edit looks
// at whether its target file exists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "invocation/builtin_tools.h"

namespace corvane::tools {

class LiveWorkerCatalogue;

struct RoutedAction {
  std::string name;
  json::Value params;

  bool operator==(const RoutedAction&) const = default;
};

// A typed edit ("file.edit." and a kind, longer than nine characters) of a file that does not
// exist under `cwd` (or names no path), carrying "content" (else "replace") as a string,
// becomes "file.create" with only {"path", "content"}; an edit of a kind outside the 45 known
// kinds becomes "file.edit.text". Every other action stays as it is.
RoutedAction normalize_routed_action(const std::filesystem::path& cwd, std::string_view name,
                                     const json::Value& params);

// The worker capability that serves the action, when the catalogue holds it: the trimmed name
// itself when it is a registered capability id; otherwise the built-in name (ASCII
// case-folded; "edit" and "edit_file" by the "path" extension) mapped to its capability, with
// a missing "file.edit." kind falling back to "file.edit.text". Shell-like names, names of
// several words and names holding any of < > $ & ; ` | or a line feed never get one.
std::optional<std::string> resolve_worker_capability_for_action(const LiveWorkerCatalogue& catalogue,
                                                                std::string_view name, const json::Value& params);

// Whether the action changes state: names beginning "file.create", "file.edit", "file.delete"
// or "media.", and exactly "write_file" or "delete_file".
bool is_mutating_worker_op(std::string_view name);

}  // namespace corvane::tools
