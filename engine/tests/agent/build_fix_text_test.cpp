// The text rules of build-fix escalation: language names, the first meaningful lines of an
// error, and the file body inside a model's reply.

#include <gtest/gtest.h>

#include "agent/gates/build_fix_text.h"

namespace corvane::agent {
namespace {

// The extension is compared without regard to case and is taken from the file name alone, so the
// dot in "v1.2/file" does not count. An unknown, empty or missing extension gives "code", which
// still reads well in a prompt.
TEST(BuildFixText, LanguageForPath) {
  const std::pair<std::string, std::string> rows[] = {
      {"app/main.py", "Python"},   {"src/App.TSX", "TypeScript"}, {"x.ts", "TypeScript"}, {"a.c", "C"},
      {"a.h", "C"},                {"a.cc", "C++"},               {"a.HPP", "C++"},       {"a.cs", "C#"},
      {"web/a.mjs", "JavaScript"}, {"a.cjs", "JavaScript"},       {"a.jsx", "JavaScript"}, {"main.go", "Go"},
      {"lib.rs", "Rust"},          {"a.rb", "Ruby"},              {"i.php", "PHP"},       {"q.sql", "SQL"},
      {"A.java", "Java"},          {"run.sh", "shell"},           {"Makefile", "code"},   {"notes.", "code"},
      {"README.md", "code"},       {"v1.2/file", "code"},         {"", "code"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(gates::language_for_path(path), name) << path;
}

TEST(BuildFixText, FirstNonblankLines) {
  struct Row {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  // Kept lines are joined with one space, carriage returns are dropped, and indentation stays: the
  // joining space plus four of indentation give the five spaces before "x". Asking for more lines
  // than there are returns them all, and asking for zero returns nothing.
  const Row rows[] = {
      {"  File \"a.py\", line 3\r\n\n   \t\n    x = (\r\nSyntaxError: '(' was never closed\n", 2,
       "  File \"a.py\", line 3     x = ("},
      {"one\ntwo\nthree", 5, "one two three"},
      {"\n \n", 2, ""},
      {"", 2, ""},
      {"a\nb", 0, ""},
      {"a\r", 1, "a"},
  };
  for (const auto& row : rows) EXPECT_EQ(gates::first_nonblank_lines(row.text, row.n), row.expected) << row.text;
}

TEST(BuildFixText, StripCodeFences) {
  // Fences are removed only when the trimmed reply starts with one, so a fence further down stays.
  // The language word goes with its line break; in "```python" there is none, so "python" is kept
  // as the body. A missing closing fence is accepted. Trimming also takes the first line's
  // indentation, as the "def f()" row shows.
  const std::pair<std::string, std::string> rows[] = {
      {"```python\nprint(1)\n```", "print(1)"},
      {"  ```\nx = 1\n\ny = 2\n```  \n", "x = 1\n\ny = 2"},
      {"```", ""},
      {"```python", "python"},
      {"``````", ""},
      {"print(1)\n```\nfenced inside stays\n```", "print(1)\n```\nfenced inside stays\n```"},
      {"\n  def f():\n    return 1\n", "def f():\n    return 1"},
      {"```js\nconst a = 1;", "const a = 1;"},
  };
  for (const auto& [reply, body] : rows) EXPECT_EQ(gates::strip_code_fences(reply), body) << reply;
}

}  // namespace
}  // namespace corvane::agent
