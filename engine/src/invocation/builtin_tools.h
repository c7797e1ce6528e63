#pragma once
// The engine's built-in tools in one table: for each name an agent action may use, what the
// tool does to the workspace (writes a whole file, edits one in place, changes files, must
// leave its file behind, names the file it touches), the worker capability it routes to, the
// file tool each file worker runs, and the names and namespaces an MCP tool may never take. The
// agent loop, the tool router, the wave-1 workers, the safety floor, the daemon's trust gate and
// the MCP host all ask here, so a tool added or renamed changes one row.
// Constant data; safe from any thread.

#include <array>
#include <span>
#include <string_view>

namespace corvane::invocation {

// What a built-in tool does. A name that is no built-in tool has every flag false.
struct BuiltinToolTraits {
  // Creates a file or replaces its whole content ("write_file", "file.create…").
  bool writes = false;
  // Changes part of a file in place by search and replace ("edit", "edit_file").
  bool edits = false;
  // Changes the workspace's files or folders in any way.
  bool mutates_files = false;
  // Its target joins the agent run's created-files list and prompts the build-mode progress
  // note: the create, write and edit tools and exactly "file.copy", "file.move" and
  // "dir.create". A deletion never does: a deleted file is no file created.
  bool lists_created_file = false;
  // A worker operation with effects outside the run that a retried mission iteration must not
  // apply twice.
  bool changes_state = false;
  // The file it names must exist once it has succeeded.
  bool must_exist_after = false;
  // Its "path" parameter names the one file it reads or writes.
  bool names_path = false;
  // A command line run in the shell sandbox.
  bool shell = false;
  // Runs a command in the workspace: the shell's names and "check" (its test or build command,
  // through the same shell). The daemon refuses it in a workspace that is not trusted.
  bool runs_command = false;
  // Works only inside the workspace through the confined file tools, so the safety floor
  // never counts it destructive.
  bool confined = false;
};

// One built-in tool name, matched exactly after lower-casing by the router.
struct BuiltinTool {
  std::string_view name;
  // The worker capability the router sends it to; empty when none or (for the edits) when
  // the capability depends on the path.
  std::string_view capability;
  // The verb approvals and progress lines use for it; empty means its own name.
  std::string_view verb;
  BuiltinToolTraits traits;
};

// Every built-in tool name, in one order that stays put.
std::span<const BuiltinTool> builtin_tools();

// The row named exactly `name`; null when there is none.
const BuiltinTool* find_builtin_tool(std::string_view name);

// The traits of `name`: its row's, or for a worker operation name those of the family it
// begins with ("file.create", "file.edit", "file.delete", "file.copy", "file.move",
// "dir.create", "dir.delete", "media."); all false otherwise.
BuiltinToolTraits builtin_tool_traits(std::string_view name);

// The file tool that the worker operation `worker` runs ("write_file" for "file.create", "edit"
// for every "file.edit.{kind}", "read_file" for every "file.read.{format}"); empty when no
// built-in file tool serves it. A tool row's capability is the operation its tool runs for.
std::string_view file_tool_for_worker(std::string_view worker);

// The 45 file kinds of the typed edit workers ("file.edit.{kind}"), in catalogue order.
inline constexpr std::array<std::string_view, 45> kEditKinds = {
    "text",     "markdown",  "json",   "yaml",       "toml",  "xml",    "csv",  "html",   "css",
    "python",   "go",        "rust",   "java",       "kotlin", "js",    "ts",   "jsx",    "tsx",
    "c",        "cpp",       "csharp", "ruby",       "php",   "swift",  "sql",  "dockerfile", "proto",
    "terraform", "makefile", "ini",    "sh",         "zsh",   "env",    "gitignore", "conf", "properties",
    "gradle",   "vue",       "svelte", "lua",        "dart",  "scala",  "graphql", "hcl",  "tf",
};

// The typed edit worker that "edit" and "edit_file" route to for a file at `path`, by its
// extension compared as written: "file.edit.markdown" (md, markdown), "file.edit.python" (py),
// else "file.edit.text".
std::string_view edit_worker_for_path(std::string_view path);

// The agent actions the engine answers on its own road rather than through a row above: web
// research, device use (under either name), and the worker operation that generates an image,
// whose result the run shows.
inline constexpr std::string_view kResearchTool = "research";
inline constexpr std::string_view kDeviceUseTool = "device_use";
inline constexpr std::string_view kDeviceUseAlias = "device";
inline constexpr std::string_view kImageGenerateTool = "media.image.generate";

// Whether `name` asks for device use: exactly "device_use" or "device".
constexpr bool is_device_use_tool(std::string_view name) { return name == kDeviceUseTool || name == kDeviceUseAlias; }

// The separator of a server-qualified MCP tool name ("server::tool").
inline constexpr std::string_view kQualifiedToolSeparator = "::";

// Whether an MCP tool may not take `name`: a built-in tool's name or one in a built-in
// namespace ("file.", "media.", "search.", …), compared in lower case. A qualified name
// ("server::tool") never is.
bool is_reserved_tool_name(std::string_view name);

}  // namespace corvane::invocation
