#include "invocation/builtin_tools.h"

#include <array>
#include <string>

#include "core/unicode_text.h"

namespace corvane::invocation {
namespace {

constexpr BuiltinToolTraits kShell{.shell = true};
constexpr BuiltinToolTraits kRead{};
constexpr BuiltinToolTraits kConfinedRead{.confined = true};
constexpr BuiltinToolTraits kReadFile{.names_path = true, .confined = true};
constexpr BuiltinToolTraits kWriteFile{.writes = true,
                                       .mutates_files = true,
                                       .lists_created_file = true,
                                       .changes_state = true,
                                       .must_exist_after = true,
                                       .names_path = true,
                                       .confined = true};
constexpr BuiltinToolTraits kEdit{
    .edits = true,
    .mutates_files = true,
    .lists_created_file = true,
    .must_exist_after = true,
    .names_path = true,
    .confined = true};
constexpr BuiltinToolTraits kDeleteFile{.mutates_files = true, .changes_state = true};

constexpr std::array<BuiltinTool, 34> kTools = {{
    {"sh", "", "", kShell},
    {"ls", "file.list", "", kRead},
    {"run", "", "", kShell},
    {"cmd", "", "", kShell},
    {"cat", "file.read.raw", "", kRead},
    {"exec", "", "", kShell},
    {"eval", "", "", kShell},
    {"bash", "", "", kShell},
    {"edit", "", "edit", kEdit},
    {"grep", "search.content", "", kConfinedRead},
    {"glob", "search.glob", "", kConfinedRead},
    {"rank", "search.rank", "", kConfinedRead},
    {"read", "file.read.raw", "", kRead},
    {"list", "file.list", "", kRead},
    {"find", "search.glob", "", kRead},
    {"shell", "", "run", kShell},
    {"popen", "", "", kShell},
    {"check", "", "", kConfinedRead},
    {"write", "file.create", "", kRead},
    {"system", "", "", kShell},
    {"execvp", "", "", kShell},
    {"search", "search.content", "", kConfinedRead},
    {"render", "doc.markdown.render", "", kRead},
    {"command", "", "", kShell},
    {"list_dir", "file.list", "", kConfinedRead},
    {"read_file", "file.read.raw", "", kReadFile},
    {"edit_file", "", "edit", kEdit},
    {"subprocess", "", "", kShell},
    {"write_file", "file.create", "write", kWriteFile},
    {"render_doc", "doc.markdown.render", "", kRead},
    {"delete_file", "", "delete", kDeleteFile},
    {"create_file", "file.create", "", kRead},
    {"spawn_process", "", "", kShell},
    {"render_markdown", "doc.markdown.render", "", kRead},
}};

// Worker operation families, matched by the start of the name.
struct Family {
  std::string_view prefix;
  BuiltinToolTraits traits;
};

constexpr std::array<Family, 8> kFamilies = {{
    {"file.create",
     {.writes = true, .mutates_files = true, .lists_created_file = true, .changes_state = true, .must_exist_after = true}},
    {"file.edit", {.mutates_files = true, .lists_created_file = true, .changes_state = true, .must_exist_after = true}},
    {"file.delete", {.mutates_files = true, .changes_state = true}},
    {"file.copy", {.mutates_files = true}},
    {"file.move", {.mutates_files = true}},
    {"dir.create", {.mutates_files = true}},
    {"dir.delete", {.mutates_files = true}},
    {"media.", {.changes_state = true}},
}};

// Operations whose target joins the created-files list only under exactly this name, never as
// the start of a longer one.
constexpr std::array<std::string_view, 3> kListedOnlyExactly = {"file.copy", "file.move", "dir.create"};

constexpr std::array<std::string_view, 12> kReservedNamespaces = {
    "file.", "media.", "search.", "storage.", "report.", "sys.", "system.", "transfer.", "research.", "doc.", "cell.",
    "connector.",
};

}  // namespace

std::span<const BuiltinTool> builtin_tools() { return kTools; }

const BuiltinTool* find_builtin_tool(std::string_view name) {
  for (const BuiltinTool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

BuiltinToolTraits builtin_tool_traits(std::string_view name) {
  if (const BuiltinTool* tool = find_builtin_tool(name)) return tool->traits;
  for (const Family& family : kFamilies) {
    if (!name.starts_with(family.prefix)) continue;
    BuiltinToolTraits traits = family.traits;
    for (std::string_view exact : kListedOnlyExactly) {
      if (name == exact) traits.lists_created_file = true;
    }
    return traits;
  }
  return {};
}

bool is_reserved_tool_name(std::string_view name) {
  if (name.empty() || name.find(kQualifiedToolSeparator) != std::string_view::npos) return false;
  const std::string lower = to_lower_ascii(name);
  if (find_builtin_tool(lower) != nullptr) return true;
  for (std::string_view prefix : kReservedNamespaces) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace corvane::invocation
