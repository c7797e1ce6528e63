#include "invocation/builtin_tools.h"

#include <array>
#include <string>

#include "core/unicode_text.h"

namespace corvane::invocation {
namespace {

constexpr BuiltinToolTraits kShell{.shell = true, .runs_command = true};
constexpr BuiltinToolTraits kRead{};
constexpr BuiltinToolTraits kConfinedRead{.confined = true};
// A read of the workspace as far as the safety floor is concerned, and yet a command.
constexpr BuiltinToolTraits kCheck{.runs_command = true, .confined = true};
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

// The worker operations that the built-in file tools run, each with its tool; a name that ends
// in '.' covers a family of typed operations. The tool rows below take their capability from
// here, so a worker and the tool that serves it are written once; the edits pick their typed
// worker by path, and an agent's "delete_file" is never routed to a worker.
struct WorkerFileTool {
  std::string_view worker;
  std::string_view tool;
};

constexpr std::array<WorkerFileTool, 9> kWorkerFileTools = {{
    {"file.create", "write_file"},
    {"file.list", "list_dir"},
    {"file.delete", "delete_file"},
    {"file.read.raw", "read_file"},
    {"file.read.", "read_file"},
    {"file.edit.", "edit"},
    {"search.content", "grep"},
    {"search.glob", "glob"},
    {"search.rank", "rank"},
}};

// The one worker operation (never a family) that `tool` runs for.
constexpr std::string_view worker_of(std::string_view tool) {
  for (const WorkerFileTool& entry : kWorkerFileTools) {
    if (entry.tool == tool && !entry.worker.ends_with('.')) return entry.worker;
  }
  return {};
}

constexpr std::string_view kMarkdownRender = "doc.markdown.render";

constexpr std::array<BuiltinTool, 34> kTools = {{
    {"sh", "", "", kShell},
    {"ls", worker_of("list_dir"), "", kRead},
    {"run", "", "", kShell},
    {"cmd", "", "", kShell},
    {"cat", worker_of("read_file"), "", kRead},
    {"exec", "", "", kShell},
    {"eval", "", "", kShell},
    {"bash", "", "", kShell},
    {"edit", "", "edit", kEdit},
    {"grep", worker_of("grep"), "", kConfinedRead},
    {"glob", worker_of("glob"), "", kConfinedRead},
    {"rank", worker_of("rank"), "", kConfinedRead},
    {"read", worker_of("read_file"), "", kRead},
    {"list", worker_of("list_dir"), "", kRead},
    {"find", worker_of("glob"), "", kRead},
    {"shell", "", "run", kShell},
    {"popen", "", "", kShell},
    {"check", "", "", kCheck},
    {"write", worker_of("write_file"), "", kRead},
    {"system", "", "", kShell},
    {"execvp", "", "", kShell},
    {"search", worker_of("grep"), "", kConfinedRead},
    {"render", kMarkdownRender, "", kRead},
    {"command", "", "", kShell},
    {"list_dir", worker_of("list_dir"), "", kConfinedRead},
    {"read_file", worker_of("read_file"), "", kReadFile},
    {"edit_file", "", "edit", kEdit},
    {"subprocess", "", "", kShell},
    {"write_file", worker_of("write_file"), "write", kWriteFile},
    {"render_doc", kMarkdownRender, "", kRead},
    {"delete_file", "", "delete", kDeleteFile},
    {"create_file", worker_of("write_file"), "", kRead},
    {"spawn_process", "", "", kShell},
    {"render_markdown", kMarkdownRender, "", kRead},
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

std::string_view file_tool_for_worker(std::string_view worker) {
  for (const WorkerFileTool& entry : kWorkerFileTools) {
    if (entry.worker.ends_with('.') ? worker.starts_with(entry.worker) : worker == entry.worker) return entry.tool;
  }
  return {};
}

std::string_view edit_worker_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (extension == "md" || extension == "markdown") return "file.edit.markdown";
  if (extension == "py") return "file.edit.python";
  return "file.edit.text";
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
