/*
 * Holds the built-in tool table to literal rows: the traits a name yields, the capability and verb
 * of a listed tool, the tool that a worker runs, and the names kept from MCP. Two of the tests
 * also walk builtin_tools() itself, so a newly listed tool is checked there without a new row. The
 * trait and routing lookups take plain strings, and an unknown name or path gives an empty or
 * fallback answer instead of an error.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "invocation/builtin_tools.h"

namespace corvane::invocation {
namespace {

// The flags as a word list, so a failing row says which flags differ.
std::set<std::string> flags_of(const BuiltinToolTraits& traits) {
  // A trait with no line here is invisible to the table below: its rows would match whatever that
  // trait's value is.
  std::set<std::string> flags;
  if (traits.writes) flags.insert("writes");
  if (traits.edits) flags.insert("edits");
  if (traits.mutates_files) flags.insert("mutates");
  if (traits.lists_created_file) flags.insert("listed");
  if (traits.changes_state) flags.insert("state");
  if (traits.must_exist_after) flags.insert("exists");
  if (traits.names_path) flags.insert("path");
  if (traits.shell) flags.insert("shell");
  if (traits.confined) flags.insert("confined");
  return flags;
}

// Sets are compared whole, so an extra flag fails a row just as a missing one does. A further
// dotted segment keeps the flags of file.create and file.delete, but file.copy.tree loses the
// "listed" that file.copy has. An empty set does not mean an unknown name: find has no flags and
// is still a listed tool.
TEST(BuiltinTools, EachNameAndFamilyHasItsTraits) {
  struct Row {
    std::string name;
    std::set<std::string> flags;
  };
  const std::vector<Row> rows = {
      {"write_file", {"writes", "mutates", "listed", "state", "exists", "path", "confined"}},
      {"edit", {"edits", "mutates", "listed", "exists", "path", "confined"}},
      {"edit_file", {"edits", "mutates", "listed", "exists", "path", "confined"}},
      {"delete_file", {"mutates", "state"}},
      {"read_file", {"path", "confined"}},
      {"grep", {"confined"}},
      {"find", {}},
      {"create_file", {}},
      {"bash", {"shell"}},
      {"spawn_process", {"shell"}},
      {"file.create", {"writes", "mutates", "listed", "state", "exists"}},
      {"file.create.dir", {"writes", "mutates", "listed", "state", "exists"}},
      {"file.edit.python", {"mutates", "listed", "state", "exists"}},
      {"file.delete", {"mutates", "state"}},
      {"file.delete.tree", {"mutates", "state"}},
      {"file.copy", {"mutates", "listed"}},
      {"file.copy.tree", {"mutates"}},
      {"file.move", {"mutates", "listed"}},
      {"file.move.x", {"mutates"}},
      {"dir.create", {"mutates", "listed"}},
      {"dir.create.all", {"mutates"}},
      {"dir.delete", {"mutates"}},
      {"media.image.generate", {"state"}},
      {"file.read.raw", {}},
      {"Write_File", {}},  // exact names: callers lower-case first where they mean to
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(flags_of(builtin_tool_traits(row.name)), row.flags) << row.name;
}

// Capability and verb are independent, and either may be empty: ls has just a capability, edit
// just a verb, write_file both, and check neither, yet check is still found.
TEST(BuiltinTools, CapabilitiesAndVerbs) {
  struct Row {
    std::string name;
    std::string capability;
    std::string verb;
  };
  const std::vector<Row> rows = {
      {"ls", "file.list", ""},          {"list_dir", "file.list", ""},       {"cat", "file.read.raw", ""},
      {"read_file", "file.read.raw", ""}, {"search", "search.content", ""}, {"find", "search.glob", ""},
      {"rank", "search.rank", ""},      {"create_file", "file.create", ""}, {"write_file", "file.create", "write"},
      {"render_doc", "doc.markdown.render", ""}, {"edit", "", "edit"},      {"edit_file", "", "edit"},
      {"shell", "", "run"},             {"delete_file", "", "delete"},      {"check", "", ""},
  };
  for (const Row& row : rows) {
    const BuiltinTool* tool = find_builtin_tool(row.name);
    // Stops the test on a missing tool, since the next lines dereference the pointer.
    ASSERT_NE(tool, nullptr) << row.name;
    EXPECT_EQ(tool->capability, row.capability) << row.name;
    EXPECT_EQ(tool->verb, row.verb) << row.name;
  }
  // A worker name can have traits, as file.create does above, without being an entry in the tool
  // table.
  EXPECT_EQ(find_builtin_tool("file.create"), nullptr);
}

// A worker and the file tool it runs are one fact: a tool routed to a file worker is one that
// worker runs, or an alias that routes the same way.
TEST(BuiltinTools, FileWorkersRunTheToolsThatRouteToThem) {
  // Several workers may share one tool, as file.read.raw and file.read.csv do. A bare family such
  // as file.read routes to no tool and gives an empty string.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"file.create", "write_file"},  {"file.list", "list_dir"},      {"file.delete", "delete_file"},
      {"file.read.raw", "read_file"}, {"file.read.csv", "read_file"}, {"file.edit.text", "edit"},
      {"file.edit.tf", "edit"},       {"search.content", "grep"},     {"search.glob", "glob"},
      {"search.rank", "rank"},        {"doc.markdown.render", ""},    {"media.image.generate", ""},
      {"file.read", ""},              {"file.edit", ""},
  };
  for (const auto& [worker, tool] : rows) EXPECT_EQ(file_tool_for_worker(worker), tool) << worker;
  for (const BuiltinTool& tool : builtin_tools()) {
    // Skips tools that route to no worker, and those whose worker runs no file tool, such as
    // render_doc with doc.markdown.render.
    if (tool.capability.empty() || file_tool_for_worker(tool.capability).empty()) continue;
    // For cat this goes file.read.raw, then read_file, whose own capability is file.read.raw
    // again, so the alias and the runner agree.
    const BuiltinTool* runner = find_builtin_tool(file_tool_for_worker(tool.capability));
    ASSERT_NE(runner, nullptr) << tool.name;
    EXPECT_EQ(runner->capability, tool.capability) << tool.name;
  }
  // The extension is matched with its case: a.py goes to the Python worker, a.PY to the text
  // worker. A path with no extension and an empty path also fall back to text.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"a.md", "file.edit.markdown"}, {"a.markdown", "file.edit.markdown"}, {"x/a.py", "file.edit.python"},
      {"a.PY", "file.edit.text"},     {"Makefile", "file.edit.text"},       {"", "file.edit.text"},
  };
  for (const auto& [path, worker] : edits) EXPECT_EQ(edit_worker_for_path(path), worker) << path;
}

// Every built-in name is reserved from MCP, in any case; qualified names never are.
TEST(BuiltinTools, EveryBuiltinNameIsReservedFromMcp) {
  // The set holds views, not copies, so the names must stay alive for the whole loop.
  std::set<std::string_view> names;
  for (const BuiltinTool& tool : builtin_tools()) {
    EXPECT_TRUE(names.insert(tool.name).second) << "listed twice: " << tool.name;
    EXPECT_TRUE(is_reserved_tool_name(tool.name)) << tool.name;
    std::string upper(tool.name);
    // Shifts ASCII letters only and leaves underscores alone, without depending on the locale:
    // write_file becomes WRITE_FILE.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_TRUE(is_reserved_tool_name(upper)) << upper;
  }
  EXPECT_TRUE(is_reserved_tool_name("connector.call"));
  // The qualifier frees a name whose last part is a built-in one.
  EXPECT_FALSE(is_reserved_tool_name("github::write_file"));
  EXPECT_FALSE(is_reserved_tool_name("create_issue"));
}

}  // namespace
}  // namespace corvane::invocation
