/*
 * Checks how tool calls are sorted into destructive and harmless, and what the floor's mode
 * variable changes. Classification looks at the tool name, except for the shell tool, where the
 * command text decides. The observer builds on that result and logs the destructive calls unless
 * the mode is off. Mode and log are process-wide settings here, so each case sets them through
 * scoped objects that end before the next case starts.
 */
#include "invocation/policy/floor_observe.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/builtin_tools.h"

namespace corvane::invocation {
namespace {

TEST(FloorMode, OnlyExactObserveAndOffLiftTheFloor) {
  // Unset, empty, misspelt or differently cased values all leave the floor enforcing, so a typing
  // mistake cannot lift it. " off" shows that the value is not trimmed.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"observe", false}, {"off", false}, {"OBSERVE", true},
      {"Off", true},        {"", true},         {"enforce", true}, {" off", true},
  };
  for (const auto& [value, enforcing] : cases) {
    ScopedEnv env(std::string(invocation::policy::kFloorModeVariable), value);
    EXPECT_EQ(invocation::policy::floor_mode_enforcing(), enforcing) << value.value_or("<unset>");
  }
}

TEST(FloorClassifier, ToolNames) {
  // The verb has to be a whole dotted segment in lower case: "db.drop" counts, while "db.dropall",
  // "db.DROP" and a bare "drop" do not. A trailing dot does no harm. The media and file.read rows
  // show that the verb alone does not settle it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"file.delete", true},      {"notes.delete", true},     {"media.delete", false},
      {"file.read.delete", false}, {"file.edit.purge", false}, {"file.delete.all", true},
      {"file.write", false},      {"search.content", false},  {"db.drop", true},
      {"cache.purge", true},      {"repo.destroy.", true},    {"db.dropall", false},
      {"drop", false},            {"bash", false},            {"delete_file", true},
      {"read_file", false},       {"db.DROP", false},         {"a.b.truncate", true},
  };
  for (const auto& [tool, destructive] : cases) {
    // The same alarming command goes with every name. Names such as "read_file" still come out
    // harmless, which shows that the text is ignored for tools other than the shell.
    auto operation = invocation::policy::classify_tool_operation(tool, "rm -rf /");
    EXPECT_EQ(operation.destructive, destructive) << tool;
    EXPECT_EQ(operation.tool, tool);
  }
}

// A built-in tool other than the shell is destructive exactly when the tool table says it
// changes files outside the confined file tools.
TEST(FloorClassifier, BuiltinToolsFollowTheToolTable) {
  for (const BuiltinTool& tool : builtin_tools()) {
    // The shell has no fixed class, since its result depends on the command, so the table's traits
    // cannot predict it.
    if (tool.name == "shell") continue;
    const bool destructive = tool.traits.mutates_files && !tool.traits.confined;
    EXPECT_EQ(invocation::policy::classify_tool_operation(tool.name, "rm -rf /").destructive, destructive) << tool.name;
  }
}

TEST(FloorClassifier, ShellCommands) {
  // Words are matched whole and without regard to case: "RM -RF ." counts but "rmx" does not.
  // Operators and brackets separate words even without spaces, so "echo hi;rm x" and "(sudo)" are
  // caught. A blank command is harmless.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ls -la", false},
      {"ls >/dev/null", true},
      {"echo x | sh", true},
      {"Git Push origin main", true},
      {"   \t ", false},
      {"echo hi;rm x", true},
      {"/bin/rm x", false},
      {"echo form rmx", false},
      {"RM -RF .", true},
      {"(sudo)", true},
      {"mkfs.ext4 /dev/sda1", true},
      {"cat a&&wget http://x", true},
      {"git status", false},
      {":(){ :|:& };:", true},
  };
  for (const auto& [command, destructive] : cases) {
    EXPECT_EQ(invocation::policy::classify_shell_command(command), destructive) << command;
    // Going through the tool name must give the same answer as the direct call, so the two entry
    // points cannot drift apart.
    EXPECT_EQ(invocation::policy::classify_tool_operation("shell", command).destructive, destructive) << command;
  }
}

TEST(FloorObserver, LogsDestructiveCallsUnlessOff) {
  {
    ScopedEnv env(std::string(invocation::policy::kFloorModeVariable), "observe");
    ScopedLogCapture logs;
    invocation::policy::floor_observe_tool_call("shell", "sudo apt install x");
    // The harmless call must leave no entry, which is why exactly one is expected below.
    invocation::policy::floor_observe_tool_call("shell", "ls");
    auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Debug);
    EXPECT_EQ(entries[0].target, invocation::policy::kFloorObserveTarget);
    EXPECT_EQ(entries[0].message,
              "[floor:observe] tool='shell' would_require=HumanPerAction (observe \u2014 not gating)");
  }
  {
    ScopedEnv env(std::string(invocation::policy::kFloorModeVariable), "off");
    ScopedLogCapture logs;
    invocation::policy::floor_observe_tool_call("shell", "sudo apt install x");
    EXPECT_TRUE(logs.entries().empty());
  }
  {
    // With the variable unset the floor enforces, and the destructive call is still logged. Only
    // "off" silences the observer.
    ScopedEnv env(std::string(invocation::policy::kFloorModeVariable), std::nullopt);
    ScopedLogCapture logs;
    invocation::policy::floor_observe_tool_call("db.drop", "");
    EXPECT_EQ(logs.entries().size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::invocation
