/*
 * Checks SEARCH/REPLACE editing at two levels. The first test feeds plain strings to the matching
 * step and compares the kind of outcome with its new text or match count. The rest run whole edits
 * on files in a temporary workspace, comparing the returned sentence, the file left on disk and
 * the count of lines written. That count goes to a usage folder outside the workspace root.
 */
#include "tools/daemon_side/search_replace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_workspace.h"
#include "telemetry/telemetry.h"

namespace corvane::tools::daemon_side {
namespace {

using Kind = SearchReplaceOutcome::Kind;

TEST(SearchReplaceComputeTest, MatchingRules) {
  struct Case {
    std::string name;
    std::string old_text, search, replace;
    Kind kind;
    // Rows of the other kinds leave this empty, and it is not compared for them.
    std::string new_text;  // for NewText
    size_t matches = 0;    // for SeveralMatches
  };
  const Case cases[] = {
      {"present twice byte for byte, unique by lines", "  ab\nab c\n", "ab", "y", Kind::SeveralMatches, "", 2},
      {"exact match wins over the unique line match it also is", "  a\nb\n", "  a", "  c", Kind::NewText, "  c\nb\n"},
      {"non-overlapping: aa in aaa", "aaa", "aa", "X", Kind::NewText, "Xa"},
      {"other indentation: line match takes the first line's indent",
       "def f():\n    if x:\n        return 1\n", "if x:\n  return 1", "if y:\n            return 2", Kind::NewText,
       "def f():\n    if y:\n    return 2\n"},
      {"a unique exact match inside a CRLF file", "a\r\n  b  \r\nc\r\n", "b", "B", Kind::NewText, "a\r\n  B  \r\nc\r\n"},
      {"line match of a CRLF file writes LF", "a\r\n  b\r\nc\r\n", "\tb \n", "B", Kind::NewText, "a\n  B\nc\n"},
      {"exact match keeps CRLF", "a\r\nb\r\n", "b\r\n", "c\r\n", Kind::NewText, "a\r\nc\r\n"},
      {"repeated line matched by lines twice", "  x\n  x\n", "\tx", "y", Kind::SeveralMatches, "", 2},
      {"overlapping windows count each", "  a\n  a\n  a\n", "a\na", "b", Kind::SeveralMatches, "", 2},
      {"search longer than the file", "one\n", "one\ntwo\nthree\nfour", "x", Kind::NoMatch, ""},
      {"nothing alike", "one\ntwo\n", "three", "x", Kind::NoMatch, ""},
      {"replace equal to search", "keep\n", "keep", "keep", Kind::NewText, "keep\n"},
      {"empty search on an empty file", "", "", "new", Kind::NewText, "new"},
      {"blank search on a non-empty file goes on top", "old\n", " \n", "top", Kind::NewText, "top\nold\n"},
      {"empty replace removes the exact bytes", "abc def ghi", "def ", "", Kind::NewText, "abc ghi"},
      {"empty replace removes the matched lines", "a\n  b\n  c\nd\n", "b\nc", "", Kind::NewText, "a\nd\n"},
      {"blank replace lines become empty", "x\n    y\nz", " y ", "p\n   \nq", Kind::NewText, "x\n    p\n\n    q\nz"},
      {"no final line feed stays without one", "a\n  b", "b ", "c", Kind::NewText, "a\n  c"},
  };
  for (const auto& c : cases) {
    SearchReplaceOutcome outcome = compute_search_replace(c.old_text, c.search, c.replace);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    if (c.kind == Kind::NewText) {
      EXPECT_EQ(outcome.new_text, c.new_text) << c.name;
    } else if (c.kind == Kind::SeveralMatches) {
      EXPECT_EQ(outcome.matches, c.matches) << c.name;
    }
  }
}

// GoogleTest builds a new fixture for each test, so files and counts do not carry over between
// tests.
class SearchReplaceFileTest : public ::testing::Test {
 protected:
  testing::TempWorkspace ws;
  // Must stay declared after `ws`: members are initialized in declaration order, and this one
  // takes its path from `ws`.
  ScopedEnv usage{"CORVANE_USAGE_DIR", (ws.outside() / "usage").string()};
  std::string stats() { return testing::read_text(ws.outside() / "usage" / "stats.json"); }
};

TEST_F(SearchReplaceFileTest, AnswersAndFileEffects) {
  struct Case {
    std::string name;
    std::string path;
    // An empty string differs from none: it creates an empty file, which the last row needs.
    std::optional<std::string> before;  // none: no such file
    std::string search, replace;
    std::string answer;
    std::optional<std::string> after;  // the file's text afterwards; none: no such file
  };
  // A final line feed ends the tenth line and does not start an eleventh, hence 10 → 8 once two
  // lines go.
  const std::string ten_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const Case cases[] = {
      {"ten lines lose two", "t.txt", ten_lines, "3\n4\n", "", "edited `t.txt` (10 → 8 lines)",
       "1\n2\n5\n6\n7\n8\n9\n10\n"},
      {"two places", "two.txt", "a\na\n", "a", "b",
       "The SEARCH block matched 2 places in `two.txt`. Add enough surrounding context to make the match unique.",
       "a\na\n"},
      {"no match lists three lines", "n.txt", "x\n", "p\nq\nr\ns", "z",
       "The SEARCH block did not match anything in `n.txt`. The file may have changed, or the search text is wrong. "
       "Re-read the file and emit a SEARCH block that exactly matches existing lines. First lines tried:\np\nq\nr",
       "x\n"},
      {"identical replacement", "same.txt", "keep\n", "keep", "keep",
       "no change: the replacement is identical for `same.txt`.", "keep\n"},
      {"missing file", "missing.txt", std::nullopt, "a", "b",
       "edit error: `missing.txt` does not exist or isn't readable — use write_file to create it.", std::nullopt},
      {"not UTF-8", "bin.dat", std::string("\xff\xfe"), "a", "b",
       "edit error: `bin.dat` does not exist or isn't readable — use write_file to create it.", std::string("\xff\xfe")},
      {"outside", "../outside/x.txt", std::nullopt, "a", "b", "denied: path escapes the working directory",
       std::nullopt},
      {"empty search on an empty file", "empty.txt", "", "", "hello\nworld", "edited `empty.txt` (0 → 2 lines)",
       "hello\nworld"},
  };
  for (const auto& c : cases) {
    // All rows share one workspace, so each needs its own file name.
    if (c.before) ws.file(c.path, *c.before);
    EXPECT_EQ(apply_search_replace(ws.path(), c.path, c.search, c.replace), c.answer) << c.name;
    const auto file = ws.root() / c.path;
    if (c.after) {
      EXPECT_EQ(testing::read_text(file), *c.after) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
  }
  // The two successful edits wrote 0 and 2 REPLACE lines; refusals and "no change" count nothing.
  EXPECT_EQ(stats(), R"({"locWritten":2})");
}

TEST_F(SearchReplaceFileTest, ReplaceLinesAreCountedEvenOnTop) {
  ws.file("top.txt", "old\n");
  // The text put on top is followed by a line feed of its own: a, b, c, an empty line and old make
  // 5 lines.
  EXPECT_EQ(apply_search_replace(ws.path(), "top.txt", "", "a\nb\nc\n"), "edited `top.txt` (1 → 5 lines)");
  EXPECT_EQ(testing::read_text(ws.root() / "top.txt"), "a\nb\nc\n\nold\n");
  // Only the three REPLACE lines count, not the empty line added after them.
  EXPECT_EQ(telemetry::load_lines_written(), 3u);
}

TEST_F(SearchReplaceFileTest, KeepsModeAndLinksAndRefusesLinksOut) {
  // The execute bits in 0751 would be missing from a file newly created with ordinary permissions,
  // so the mode check below notices a lost mode.
  ws.file("script.sh", "echo old\n");
  ::chmod(ws.path("script.sh").c_str(), 0751);
  ws.link("alias.sh", "script.sh");
  EXPECT_EQ(apply_search_replace(ws.path(), "alias.sh", "old", "new"), "edited `alias.sh` (1 → 1 lines)");
  // Replacing the named path with a new file would turn the link into a regular file and leave the
  // script unedited.
  EXPECT_TRUE(std::filesystem::is_symlink(ws.root() / "alias.sh"));
  EXPECT_EQ(testing::read_text(ws.root() / "script.sh"), "echo new\n");
  struct stat info {};
  ASSERT_EQ(::stat(ws.path("script.sh").c_str(), &info), 0);
  // The mask drops the file type bits that `st_mode` also carries.
  EXPECT_EQ(info.st_mode & 07777, 0751u);

  testing::write_text(ws.outside() / "victim.txt", "safe\n");
  // The link's own name lies inside the workspace, so only following it to its target reveals the
  // escape.
  ws.link("out.txt", ws.outside() / "victim.txt");
  EXPECT_EQ(apply_search_replace(ws.path(), "out.txt", "safe", "owned"), "denied: path escapes the working directory");
  EXPECT_EQ(testing::read_text(ws.outside() / "victim.txt"), "safe\n");
}

TEST_F(SearchReplaceFileTest, FilesOverTheReadCeilingAreNotLoaded) {
  // The unwritten file reads as zero bytes, which are valid UTF-8. Had it been loaded, the answer
  // would be that nothing matched, so the error below shows that size stopped it.
  ws.sparse_file("huge.bin", 65ull * 1024 * 1024);
  EXPECT_EQ(apply_search_replace(ws.path(), "huge.bin", "a", "b"),
            "edit error: `huge.bin` does not exist or isn't readable — use write_file to create it.");
}

}  // namespace
}  // namespace corvane::tools::daemon_side
