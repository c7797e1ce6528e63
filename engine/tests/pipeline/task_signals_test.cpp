/*
 * Runs a table of tasks through extract_task_signals and compares the whole result of each row, so
 * a signal too many fails just as a missing one does.
 */
#include "pipeline/specialists/task_signals.h"

#include <gtest/gtest.h>

namespace corvane::pipeline::specialists {
namespace {

using List = std::vector<std::string>;

TEST(TaskSignals, FollowTheTablesAndTheWordRules) {
  const struct {
    // Suffixes match inside longer ones, so "config.json" gives both ".js" and ".json"; language
    // names need a whole word, so "c++17" gives no "cpp".
    std::string task;
    // Joined to the task after a newline, unless it is blank: "  \n" leaves "do it" unchanged.
    std::optional<std::string> expected;
    // Adds suffixes and languages but no text: "fs:/src/app.py" gives ".py" and "python" while the
    // text stays "run".
    List grants;
    // A blank value counts as none, yet " code " keeps its spaces.
    std::optional<std::string> domain;
    // Filled by position: text, suffixes, languages, actions, domain.
    TaskSignals want;
  } rows[] = {
      {"Fix the parser in main.rs", {}, {}, {}, {"Fix the parser in main.rs", {".rs"}, {"rust"}, {"fix"}, {}}},
      {"load config.json", {}, {}, {}, {"load config.json", {".js", ".json"}, {"javascript", "json"}, {}, {}}},
      {"see main.cpp", {}, {}, {}, {"see main.cpp", {".c", ".cpp"}, {"c", "cpp"}, {}, {}}},
      {"port it to C++ now", {}, {}, {}, {"port it to C++ now", {}, {"cpp"}, {}, {}}},
      {"uses c++17", {}, {}, {}, {"uses c++17", {}, {}, {}, {}}},
      {"golang or go, not gopher", {}, {}, {}, {"golang or go, not gopher", {}, {"go"}, {}, {}}},
      {"gopher then go", {}, {}, {}, {"gopher then go", {}, {"go"}, {}, {}}},
      {"c# and bash", {}, {}, {}, {"c# and bash", {}, {"csharp", "shell"}, {}, {}}},
      {"do it", "  \n", {}, {}, {"do it", {}, {}, {}, {}}},
      {"do it", "a report", {}, {}, {"do it\na report", {}, {}, {}, {}}},
      {"run", {}, {"fs:/src/app.py"}, {}, {"run", {".py"}, {"python"}, {}, {}}},
      {"fixes adds updated debugging reviewed tests test", {}, {}, {},
       {"fixes adds updated debugging reviewed tests test", {}, {}, {"fix", "add", "update", "debug", "review", "test"}, {}}},
      {"stopped creating writing analyzing", {}, {}, {}, {"stopped creating writing analyzing", {}, {}, {}, {}}},
      {"REFACTOR then Fix, fix again", {}, {}, {}, {"REFACTOR then Fix, fix again", {}, {}, {"refactor", "fix"}, {}}},
      // A non-ASCII letter cuts a word: "t\xc3\xa9st" is "t" and "st".
      {"t\xc3\xa9sts and fix\xc3\xa9", {}, {}, {}, {"t\xc3\xa9sts and fix\xc3\xa9", {}, {}, {"fix"}, {}}},
      {"", {}, {}, {}, {"", {}, {}, {}, {}}},
      {"x", {}, {}, " \t", {"x", {}, {}, {}, {}}},
      {"x", {}, {}, " code ", {"x", {}, {}, {}, " code "}},
  };
  for (const auto& row : rows) {
    // A failed EXPECT_EQ does not end the loop, so the trace tells which task it came from.
    SCOPED_TRACE(row.task);
    EXPECT_EQ(extract_task_signals(row.task, row.expected, row.grants, row.domain), row.want);
  }
}

}  // namespace
}  // namespace corvane::pipeline::specialists
