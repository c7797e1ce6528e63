/*
 * Pins how the marker files in a folder decide the test command that gets detected. One table
 * fills a fresh workspace per row, runs detect_test_command on it and compares the result, so the
 * rows fix which marker wins when several are present and what counts as a test entry inside
 * package.json or a Makefile. A second test covers makefile_exists, which looks through a link to
 * its target.
 */
#include "tools/daemon_side/test_command.h"

#include <gtest/gtest.h>

#include "support/temp_workspace.h"

namespace corvane::tools::daemon_side {
namespace {

TEST(TestCommandTest, MarkerCombinations) {
  const std::string npm_test = R"({"name":"x","scripts":{"build":"tsc","test":"jest"}})";
  const std::string no_test = R"({"name":"x","scripts":{"build":"tsc"}})";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // a name ending in "/" is a folder
    std::optional<TestCommand> expected;
  };
  const TestCommand cargo{"cargo", "cargo test"}, npm{"npm", "npm test"}, pytest{"pytest", "pytest -q"},
      go{"go", "go test ./..."}, make{"make", "make test"};
  // The package.json rows pin a match on text, not a JSON lookup: "all":"test" yields npm although
  // no script is named test, while a test entry that follows a nested object's closing brace
  // yields nothing.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"cargo before npm", {{"Cargo.toml", ""}, {"package.json", npm_test}}, cargo},
      {"npm test script", {{"package.json", npm_test}}, npm},
      {"nested object before the test entry", {{"package.json", R"({"scripts":{"lint":{"x":1},"test":"jest"}})"}},
       std::nullopt},
      {"quoted test only after the scripts block", {{"package.json", R"({"scripts":{"b":"c"},"keywords":["test"]})"}},
       std::nullopt},
      {"quoted test as another script's value", {{"package.json", R"({"scripts":{"all":"test"}})"}}, npm},
      {"no scripts at all", {{"package.json", R"({"test":"x"})"}}, std::nullopt},
      {"package.json without a test next to pyproject", {{"package.json", no_test}, {"pyproject.toml", ""}}, pytest},
      {"package.json as a folder", {{"package.json/", ""}, {"go.mod", ""}}, go},
      {"setup.py", {{"setup.py", ""}}, pytest},
      {"pytest.ini", {{"pytest.ini", ""}}, pytest},
      {"tox.ini", {{"tox.ini", ""}}, pytest},
      {"python before go", {{"tox.ini", ""}, {"go.mod", ""}}, pytest},
      {"go.mod as a folder", {{"go.mod/", ""}}, go},
      {"go before make", {{"go.mod", ""}, {"Makefile", "test:\n"}}, go},
      {"indented test target with a prerequisite", {{"Makefile", "all:\n\t  test: build\n"}}, make},
      {"test target with CRLF", {{"Makefile", "build:\r\ntest:\r\n"}}, make},
      {"unit-test and tests are not test", {{"Makefile", "unit-test:\ntests:\n"}}, std::nullopt},
      {"Makefile without a test target", {{"Makefile", "all:\n\techo test:\n"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so markers from one row cannot decide the next.
    testing::TempWorkspace ws;
    for (const auto& [name, content] : c.files) {
      if (name.ends_with('/')) {
        ws.dir(name);
      } else {
        ws.file(name, content);
      }
    }
    EXPECT_EQ(detect_test_command(ws.path()), c.expected) << c.name;
  }
}

TEST(TestCommandTest, MakefileExistsWhenItsMetadataCanBeRead) {
  testing::TempWorkspace ws;
  EXPECT_FALSE(makefile_exists(ws.path()));
  ws.link("Makefile", ws.root() / "nowhere");
  EXPECT_FALSE(makefile_exists(ws.path()));  // a dangling link has no metadata to read
  ws.file("real.mk", "");
  // A symlink cannot be created over an existing name, so the dangling one goes first.
  std::filesystem::remove(ws.root() / "Makefile");
  ws.link("Makefile", ws.root() / "real.mk");
  EXPECT_TRUE(makefile_exists(ws.path()));
}

}  // namespace
}  // namespace corvane::tools::daemon_side
