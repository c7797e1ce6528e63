/*
 * Checks the glob tool from pattern translation to the final answer text. glob_to_regex is tested
 * alone first; the other tests build a temporary workspace, call glob_tool with JSON parameters
 * and compare the whole answer or its decisive parts. Together they fix the order of results
 * (newest first, ties in walk order) and three separate limits: the number of files listed, the
 * length of the answer and the number of files the walk may visit. Tests that depend on order set
 * modification times explicitly.
 */
#include "tools/daemon_side/glob_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/daemon_side/walk_fixtures.h"
#include "tools/daemon_side/workspace_walk.h"

namespace corvane::tools::daemon_side {
namespace {

// Joins without a trailing newline, which is how the tool's answer ends too.
std::string lines(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, "\n")); }

json::Value pattern(const std::string& text) { return json::Value{{"pattern", text}}; }

TEST(GlobToRegexTest, Translation) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.rs", R"(^[^/]*\.rs$)"},
      {"**/*.rs", R"(^(?:.*/)?[^/]*\.rs$)"},
      {"src/**", R"(^src/.*$)"},
      {"a**b", R"(^a.*b$)"},
      {"?.md", R"(^[^/]\.md$)"},
      {"[a]{b}(c)|+^$\\", R"(^\[a\]\{b\}\(c\)\|\+\^\$\\$)"},
      {"ü*", "^ü[^/]*$"},
      {"***/x", R"(^.*[^/]*/x$)"},
      {"", "^$"},
  };
  for (const auto& [glob, regex] : cases) EXPECT_EQ(glob_to_regex(glob), regex) << glob;
}

class GlobToolTest : public ::testing::Test {
 protected:
  // Builds a new tree for every test, because GoogleTest creates a separate fixture object for
  // each one.
  void SetUp() override { testing_fixtures::build_walk_tree(ws); }
  testing::TempWorkspace ws;
};

TEST_F(GlobToolTest, PatternsOverTheWalkTree) {
  // The pattern is not trimmed: " *.rs" finds only the name that begins with a space. Patterns are
  // matched against the shown path, in which invalid bytes appear as U+FFFD, so a pattern can
  // contain that character itself.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"*.rs", {" lead.rs", "main.rs"}},
      {" *.rs", {" lead.rs"}},
      {"**/*.rs", {" lead.rs", "deep/keep.rs", "main.rs", "src/a.rs", "src/main.rs", "src/x/y/a.rs"}},
      {"src/**", {"src/a.rs", "src/main.rs", "src/notes.txt", "src/x/y/a.rs"}},
      {"src/**/*.rs", {"src/a.rs", "src/main.rs", "src/x/y/a.rs"}},
      {"?.md", {"a.md"}},
      {"[ab].txt", {"[ab].txt"}},
      {"{a,b}.txt", {"{a,b}.txt"}},
      {"**/target", {"lib/target"}},
      {".g*", {".gitignore"}},
      {".github/*", {".github/workflow.yml"}},
      {"bad-*", {"bad-\uFFFD\uFFFD.txt"}},
      // The name's raw bytes do not end with the pattern's tail; its shown form does.
      {"**/*\uFFFD.txt", {"bad-\uFFFD\uFFFD.txt"}},
      {"**", testing_fixtures::walk_tree_order()},
  };
  for (const auto& [glob, expected] : cases) EXPECT_EQ(glob_tool(ws.path(), pattern(glob)), lines(expected)) << glob;
}

TEST_F(GlobToolTest, RefusalsAndEmptyResults) {
  // Every "?" translates to the four characters "[^/]", so this pattern grows into a regex of
  // about 1.2 million characters, which is refused when compiled.
  const std::string long_pattern(300000, '?');
  // "glob" stands in for "pattern" only when "pattern" is absent; a "pattern" of the wrong type is
  // refused even with a usable "glob" beside it. Matching respects letter case, so "*.RS" finds
  // nothing.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value::object(), "glob needs a \"pattern\" (e.g. \"**/*.rs\")."},
      {pattern(" \t"), "glob needs a \"pattern\" (e.g. \"**/*.rs\")."},
      {json::Value{{"pattern", 5}, {"glob", "*.rs"}}, "glob needs a \"pattern\" (e.g. \"**/*.rs\")."},
      {json::Value::array({"*.rs"}), "glob needs a \"pattern\" (e.g. \"**/*.rs\")."},
      {json::Value{{"glob", "?.md"}}, "a.md"},
      {pattern("*.RS"), "no files match `*.RS`"},
      {pattern("link*"), "no files match `link*`"},
      {pattern("**/o.rs"), "no files match `**/o.rs`"},
      {pattern("**/n.rs"), "no files match `**/n.rs`"},
  };
  for (const auto& [params, answer] : cases) EXPECT_EQ(glob_tool(ws.path(), params), answer) << params.dump();
  // A folder that does not exist gives the same answer as one without matches, not an error of its
  // own.
  EXPECT_EQ(glob_tool(ws.path("missing"), pattern("*.rs")), "no files match `*.rs`");
  const std::string too_long = glob_tool(ws.path(), pattern(long_pattern));
  // Only the prefix is compared, and the failure output is cut to 80 characters so that a long
  // message cannot flood the log.
  EXPECT_TRUE(too_long.starts_with("glob: bad pattern: ")) << too_long.substr(0, 80);
}

TEST_F(GlobToolTest, WorkingDirectoryThatIsAFileIsTestedAlone) {
  // When the root is itself a file, its path relative to the root is empty. "**" matches that
  // empty path, so the answer is a single empty line; "*.rs" needs at least ".rs" and does not
  // match.
  EXPECT_EQ(glob_tool(ws.path("main.rs"), pattern("**")), "");
  EXPECT_EQ(glob_tool(ws.path("main.rs"), pattern("*.rs")), "no files match `*.rs`");
}

TEST(GlobToolOrderTest, NewestFirstEqualTimesInWalkOrder) {
  testing::TempWorkspace ws;
  for (const char* file : {"c/a.rs", "b.rs", "a/z.rs", "new.rs", "newer.rs"}) ws.file(file);
  // These three share one time exactly and are created out of walk order, so the expected a/z.rs,
  // b.rs, c/a.rs can only come from the tie rule. new.rs falls in the same second and wins by the
  // finer part, 6 against 5.
  for (const char* file : {"c/a.rs", "b.rs", "a/z.rs"}) ws.set_mtime(file, 1000, 5);
  ws.set_mtime("new.rs", 1000, 6);
  ws.set_mtime("newer.rs", 2000, 0);
  ws.file("old.rs");
  ws.set_mtime("old.rs", -5, 0);  // before the epoch: seconds compare as signed values
  EXPECT_EQ(glob_tool(ws.path(), pattern("**/*.rs")), "newer.rs\nnew.rs\na/z.rs\nb.rs\nc/a.rs\nold.rs");
}

TEST(GlobToolOrderTest, MaxAndTruncation) {
  testing::TempWorkspace ws;
  std::vector<std::string> newest_first;
  for (int i = 0; i < 250; ++i) {
    const std::string name = fmt::format("f{:03}.rs", i);
    ws.file(name);
    // Times rise with the number in the name, so f249.rs is the newest and f000.rs the oldest.
    ws.set_mtime(name, 10'000 + i);
  }
  for (int i = 249; i >= 0; --i) newest_first.push_back(fmt::format("f{:03}.rs", i));
  auto first = [&](size_t n) { return lines(std::vector<std::string>(newest_first.begin(), newest_first.begin() + n)); };
  // A "max" that is a string, negative or a floating-point number is ignored and the default of
  // 200 applies. Zero is accepted and leaves only the note, with its leading newline. The note
  // appears only when matches were dropped: 250 matches with a max of 250 give none.
  const std::pair<json::Value, std::string> cases[] = {
      {pattern("*.rs"), first(200) + "\n… (truncated at 200 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", 3}}, first(3) + "\n… (truncated at 3 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", 0}}, "\n… (truncated at 0 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", "3"}}, first(200) + "\n… (truncated at 200 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", -3}}, first(200) + "\n… (truncated at 200 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", 2.0}}, first(200) + "\n… (truncated at 200 files)"},
      {json::Value{{"pattern", "*.rs"}, {"max", 250}}, first(250)},
      {json::Value{{"pattern", "f00?.rs"}, {"max", 100000}}, "f009.rs\nf008.rs\nf007.rs\nf006.rs\nf005.rs\nf004.rs\nf003.rs\nf002.rs\nf001.rs\nf000.rs"},
  };
  for (const auto& [params, answer] : cases) EXPECT_EQ(glob_tool(ws.path(), params), answer) << params.dump();
}

TEST(GlobToolOrderTest, ManyMatchesAreOrderedByEveryFilesOwnTime) {
  // Past the first thousand matches the times are read on other threads: each must still
  // land on its own file, whatever order the threads finish in.
  testing::TempWorkspace ws;
  constexpr int kFiles = 3000;
  std::vector<std::pair<int, std::string>> by_time;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = fmt::format("d{}/f{:04}.rs", i % 7, i);
    // 7919 and 3000 have no common factor, so multiplying by it modulo 3000 reaches each value
    // from 0 to 2999 once. For i = 1 the result is 1919, for i = 2 it is 838. With no equal times,
    // the expected order needs no tie rule.
    const int seconds = (i * 7919) % kFiles;  // every time once, scattered over the walk
    ws.file(name);
    ws.set_mtime(name, 50'000 + seconds);
    by_time.emplace_back(seconds, name);
  }
  std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> newest_first;  // as many as the answer's 6,000 characters hold
  // 300 paths of 11 characters with 299 newlines between them make 3,599 characters, so the length
  // limit does not cut this answer.
  for (int i = 0; i < 300; ++i) newest_first.push_back(by_time[i].second);
  EXPECT_EQ(glob_tool(ws.path(), json::Value{{"pattern", "**/*.rs"}, {"max", 300}}),
            lines(newest_first) + "\n… (truncated at 300 files)");
}

TEST(GlobToolOrderTest, OutputIsCutAt6000Characters) {
  testing::TempWorkspace ws;
  // Each name has 99 characters, so 80 of them with 79 newlines make 7,999, well over 6,000. The
  // max of 1000 keeps the file limit from acting first.
  for (int i = 0; i < 80; ++i) ws.file(fmt::format("{:03}{}", i, std::string(96, 'x')));
  const std::string answer = glob_tool(ws.path(), json::Value{{"pattern", "*"}, {"max", 1000}});
  // The names are ASCII, so 6,000 characters are 6,000 bytes; the ellipsis comes on top of the
  // limit and is not counted in it.
  EXPECT_EQ(answer.size(), 6000u + std::string("…").size());
  EXPECT_TRUE(answer.ends_with("…"));
}

TEST(GlobToolBudgetTest, MoreThanTheBudgetYieldsTheFirstFilesInWalkOrder) {
  testing::TempWorkspace ws;
  // 501 folders of 100 empty files: the budget of 50,000 ends inside the walk after d499.
  for (int d = 0; d <= 500; ++d) {
    const std::string dir = ws.dir(fmt::format("d{:03}", d)).string();
    for (int f = 0; f < 100; ++f) {
      // Zero-padded numbers make name order equal to number order, which the expected last file
      // depends on.
      const std::string file = fmt::format("{}/f{:02}", dir, f);
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  std::uint64_t budget = kWalkFileBudget;
  size_t visited = 0;
  std::string last;
  walk_files(ws.path(), [&](const WalkedFile& file) { ++visited, last = std::string(file.path); }, budget);
  EXPECT_EQ(visited, 50'000u);
  EXPECT_EQ(last, ws.path("d499/f99"));
  // d500 does hold 100 files, but the walk stops before reaching them, and the answer does not
  // mention the budget.
  EXPECT_EQ(glob_tool(ws.path(), pattern("d500/*")), "no files match `d500/*`");
  const std::string tail = glob_tool(ws.path(), json::Value{{"pattern", "d499/f9?"}, {"max", 1000}});
  // f90 to f99 are ten lines with nine newlines between them. A closing note would add a tenth, so
  // this also shows that there is none.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 9);
}

}  // namespace
}  // namespace corvane::tools::daemon_side
