#include "tools/path_confinement.h"

#include <gtest/gtest.h>

#include "support/temp_workspace.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

// "{W}" in a case stands for the working directory's path, "{O}" for a folder outside it.
std::string expand(std::string text, const std::string& w, const std::string& o) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{W}", w}, {"{O}", o}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

struct Case {
  std::string request;
  std::optional<std::string> expected;  // none: refused
};

void expect_cases(const std::string& working_directory, const std::string& outside, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string request = expand(c.request, working_directory, outside);
    std::optional<std::string> expected;
    if (c.expected) expected = expand(*c.expected, working_directory, outside);
    EXPECT_EQ(contain_path_in_workspace(working_directory, request), expected) << ::testing::PrintToString(request);
  }
}

class PathConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.file("src/main.c", "int main;");
    ws.dir("sub");
    ws.link("link", ws.outside());                       // a folder outside
    ws.link("dangling", ws.outside() / "not-yet");       // a link whose target does not exist yet
    ws.link("inlink", ws.root() / "src");                // a folder inside
    ws.link("relative_in", "src/main.c");                // a file inside, by a relative target
    testing::write_text(ws.outside() / "secret.txt", "s");
    ws.link("file_link", ws.outside() / "secret.txt");  // a file outside
    ws.link("up", "..");                                 // the workspace's parent
    ws.link("loop1", "loop2");
    ws.link("loop2", "loop1");
  }
  testing::TempWorkspace ws;
};

TEST_F(PathConfinementTest, RequestsInsideAreKeptAndEscapesRefused) {
  const std::vector<Case> cases = {
      {"src/main.c", "{W}/src/main.c"},
      {"a/../b", "{W}/a/../b"},
      {"a/../../b", std::nullopt},
      {"../ws/x", std::nullopt},
      {"src/../..", std::nullopt},
      {"./src//main.c", "{W}/./src//main.c"},
      {"{W}/sub/../file", "{W}/file"},
      {"{W}2/file", std::nullopt},
      {"/etc/hosts", std::nullopt},
      {"{W}", "{W}"},
      {"{W}/", "{W}"},
      {"{W}/../outside/x", std::nullopt},
      {"", "{W}"},
      {"newdir/deeper/file.txt", "{W}/newdir/deeper/file.txt"},
      {"%2e%2e/x", "{W}/%2e%2e/x"},
      // links
      {"link", std::nullopt},
      {"link/new.txt", std::nullopt},            // missing leaf below a link to a folder outside
      {"link/deeper/new.txt", std::nullopt},
      {"{W}/link/x", std::nullopt},
      {"file_link", std::nullopt},
      {"dangling", std::nullopt},                // a write would create the file outside
      {"up/outside/secret.txt", std::nullopt},
      {"up/ws/src/main.c", "{W}/up/ws/src/main.c"},  // out through the link and back in: lands inside
      {"inlink/main.c", "{W}/inlink/main.c"},
      {"relative_in", "{W}/relative_in"},
      {"newdir/../link/x", std::nullopt},        // folders a tool would create do not hide the link
      {"sub/../link", std::nullopt},
      {"loop1/x", std::nullopt},
      // encodings
      {std::string("src/main.c\0/../../etc/passwd", 28), std::nullopt},
      {"bad\xff/x", std::nullopt},
      {"\xc0\xae\xc0\xae/x", std::nullopt},       // an overlong "..": not UTF-8
  };
  expect_cases(ws.path(), ws.outside().string(), cases);
}

TEST_F(PathConfinementTest, WorkingDirectoryThatIsALink) {
  const fs::path alias = ws.outside().parent_path() / "ws-alias";
  fs::create_directory_symlink(ws.root(), alias);
  const std::string w = alias.string();
  const std::vector<Case> cases = {
      {"src/main.c", "{W}/src/main.c"},
      {"new/file.txt", "{W}/new/file.txt"},
      {"{W}/src/main.c", "{W}/src/main.c"},
      {"link/x", std::nullopt},
  };
  expect_cases(w, ws.outside().string(), cases);
  // The link's target spelled out instead of the working directory fails the lexical check.
  EXPECT_EQ(contain_path_in_workspace(w, ws.path("src/main.c")), std::nullopt);
}

TEST(PathConfinementNoDirectoryTest, UnresolvableWorkingDirectoryLeavesTheLexicalChecks) {
  const std::string w = "/nonexistent-corvane-dir/ws";
  EXPECT_EQ(contain_path_in_workspace(w, "a/b"), w + "/a/b");
  EXPECT_EQ(contain_path_in_workspace(w, w + "/x/../y"), w + "/y");
  EXPECT_EQ(contain_path_in_workspace(w, "../x"), std::nullopt);
  EXPECT_EQ(contain_path_in_workspace(w, "/etc/passwd"), std::nullopt);
}

TEST(NormalizePathTest, RebuildsFromComponents) {
  const std::pair<std::string, std::string> cases[] = {
      {"/w/sub/../file", "/w/file"}, {"/../a", "/a"},   {"a/./b//c/", "a/b/c"}, {"", ""},
      {"/", "/"},                     {"../a", "a"},     {"/w/.", "/w"},         {"a/b/../../..", ""},
      {"//w//x", "/w/x"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_path_lexically(path), expected) << path;
}

TEST(PathWithinTest, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/w/ab", "/w/ab"));
  EXPECT_TRUE(path_within("/w/ab/c", "/w/ab/"));
  EXPECT_FALSE(path_within("/w/abc", "/w/ab"));
  EXPECT_FALSE(path_within("/w", "/w/ab"));
  EXPECT_FALSE(path_within("w/ab", "/w"));
  EXPECT_TRUE(path_within("/anything", "/"));
}

}  // namespace
}  // namespace corvane::tools
