#include "agent/actions/touched_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/builtin_tools.h"

namespace corvane::agent::actions {
namespace {

bool is_edit_tool(std::string_view tool) { return invocation::builtin_tool_traits(tool).edits; }

const std::string* string_path_param(const json::Value& params) {
  if (!params.is_object()) return nullptr;
  auto found = params.find("path");
  if (found == params.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::string normalize_tool_path(std::string_view path) {
  path = trim_unicode(path);
  while (path.starts_with("./")) path.remove_prefix(2);
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void record_touched_path(TouchedSet& touched, std::string_view tool, const json::Value& params) {
  if (!invocation::builtin_tool_traits(tool).names_path) return;
  if (const std::string* path = string_path_param(params)) touched.insert(normalize_tool_path(*path));
}

std::optional<std::string> read_before_edit_check(const TouchedSet& touched, const ResolvedAction& action) {
  if (!is_edit_tool(action.tool)) return std::nullopt;
  const NamedPath* path = action.path();
  if (path == nullptr || touched.contains(normalize_tool_path(path->given))) return std::nullopt;
  struct stat info {};
  if (::stat(path->inside.c_str(), &info) != 0) return std::nullopt;
  return fmt::format(
      "read `{0}` before editing it \u2014 the SEARCH text must match the current file exactly. Call read_file on "
      "`{0}` first, then edit.",
      path->given);
}

}  // namespace corvane::agent::actions
