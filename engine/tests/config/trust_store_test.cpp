/*
 * Runs the list of trusted directories against real folders and a real trust.json, with
 * CORVANE_HOME pointed into a temporary root. Part of the tests ask is_path_trusted and
 * add_trusted_dir about a store held in memory, where paths are resolved and compared. The rest
 * save, edit or damage the file and load it again. The load and save calls take no path: they find
 * the file through the environment variable, so the fixture must set it first.
 */
#include "config/trust_store.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// Each test gets its own engine home and real directories to resolve.
class TrustStoreTest : public ::testing::Test {
 protected:
  // The root is made canonical because the system's temporary folder may itself lie behind a link,
  // and the tests compare stored directories with resolved paths as text. The home folder is named
  // here but not created.
  TrustStoreTest() : root_(fs::canonical(temp_.path())), home_env_("CORVANE_HOME", (root_ / "home").string()) {}

  // Calling it again for an existing folder is harmless, so tests use it both to create a
  // directory and to spell its expected path.
  std::string dir(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return (root_ / relative).string();
  }
  fs::path trust_file() const { return root_ / "home" / "trust.json"; }
  // Sorted because directory iteration has no defined order. The home folder must exist, or the
  // iterator throws.
  std::vector<std::string> home_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "home")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declaration order matters: root_ is computed from temp_, and home_env_ from root_. Destruction
  // runs the other way, so the environment override ends before the folder goes.
  testing::TempDir temp_;
  fs::path root_;
  ScopedEnv home_env_;
};

TEST_F(TrustStoreTest, ContainmentComparesWholeComponents) {
  TrustStore store{{dir("b")}};
  // The folder c has to exist for `b/./c/..` to resolve to b. The sibling bc shares the text
  // prefix of b but not the component, so a plain prefix test would wrongly include it.
  dir("b/c");
  dir("bc");
  struct Row {
    fs::path path;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {root_ / "b", true},          {root_ / "b/", true},         {root_ / "b/c", true},
      {root_ / "b/./c/..", true},   {root_ / "bc", false},        {root_ / "b/../bc", false},
      {root_, false},               {"/", false},                 {root_ / "b/not-yet/deeper", true},
  };
  for (const auto& row : rows) EXPECT_EQ(is_path_trusted(store, row.path.string()), row.trusted) << row.path;
  EXPECT_FALSE(is_path_trusted(TrustStore{}, (root_ / "b").string()));
}

// Loads are served from what was parsed last while the file is unchanged; a file created,
// rewritten, replaced or removed behind them (by another process) is loaded as it is now.
TEST_F(TrustStoreTest, ALoadSeesEveryChangeOfTheFileBehindIt) {
  // The two names differ in length, so the rewritten file differs in size as well, even if both
  // writes fall within one timestamp tick.
  const std::string a = dir("a"), longer = dir("a-longer-name");
  EXPECT_EQ(load_trust_store(), TrustStore{});
  testing::write_text(trust_file(), "{\"dirs\":[\"" + a + "\"]}");
  EXPECT_EQ(load_trust_store(), TrustStore{{a}});
  testing::write_text(trust_file(), "{\"dirs\":[\"" + longer + "\"]}");
  EXPECT_EQ(load_trust_store(), TrustStore{{longer}});
  ASSERT_TRUE(save_trust_store(TrustStore{{a, longer}}));
  EXPECT_EQ(load_trust_store(), (TrustStore{{a, longer}}));
  // What was parsed last must not outlive the file: once it is gone, the load gives an empty
  // store.
  fs::remove(trust_file());
  EXPECT_EQ(load_trust_store(), TrustStore{});
}

TEST_F(TrustStoreTest, StoredDirectoriesThatDoNotExistCompareByText) {
  TrustStore store{{"/nonexistent/zz", ""}};
  EXPECT_TRUE(is_path_trusted(store, "/nonexistent/zz/q"));
  EXPECT_FALSE(is_path_trusted(store, "/nonexistent/zzz"));
  // An empty entry has no components; it must not contain everything.
  EXPECT_FALSE(is_path_trusted(TrustStore{{""}}, root_.string()));
}

TEST_F(TrustStoreTest, AddingAParentReplacesItsChildrenAndKeepsTheOrder) {
  TrustStore store;
  EXPECT_TRUE(add_trusted_dir(store, dir("x")));
  EXPECT_TRUE(add_trusted_dir(store, dir("b/c1")));
  EXPECT_TRUE(add_trusted_dir(store, dir("y")));
  // The trailing slash is not stored; the expected list below has b/c2 without it.
  EXPECT_TRUE(add_trusted_dir(store, dir("b/c2") + "/"));
  EXPECT_TRUE(add_trusted_dir(store, dir("bc")));
  EXPECT_EQ(store.dirs, (std::vector<std::string>{dir("x"), dir("b/c1"), dir("y"), dir("b/c2"), dir("bc")}));

  // The path resolves to b, which covers c1 and c2. Both are dropped and b goes to the end, while
  // x, y and bc keep their places; bc is a sibling, not a child.
  EXPECT_TRUE(add_trusted_dir(store, (root_ / "x/../b").string()));
  EXPECT_EQ(store.dirs, (std::vector<std::string>{dir("x"), dir("y"), dir("bc"), dir("b")}));

  TrustStore before = store;
  // False means the directory was already covered, by a parent or by itself, and the store is left
  // as it was.
  EXPECT_FALSE(add_trusted_dir(store, dir("b/c1/deeper")));
  EXPECT_FALSE(add_trusted_dir(store, dir("b")));
  EXPECT_EQ(store, before);
}

TEST_F(TrustStoreTest, ALinkIsStoredAsItsTarget) {
  std::string target = dir("real/project");
  fs::create_directory_symlink(target, root_ / "link");
  TrustStore store;
  EXPECT_TRUE(add_trusted_dir(store, (root_ / "link").string()));
  EXPECT_EQ(store.dirs, std::vector<std::string>{target});
  // The path asked about is resolved too, so the link matches the stored target.
  EXPECT_TRUE(is_path_trusted(store, (root_ / "link").string()));
  // Through the link, a path that does not exist yet cannot be resolved and stays outside.
  EXPECT_FALSE(is_path_trusted(store, (root_ / "link/src").string()));
  // Once the folder exists, the same question through the link resolves to a path under the
  // target, and the answer changes.
  dir("real/project/src");
  EXPECT_TRUE(is_path_trusted(store, (root_ / "link/src").string()));

  // A nonexistent path is stored exactly as given.
  EXPECT_TRUE(add_trusted_dir(store, "/nonexistent/./later"));
  EXPECT_EQ(store.dirs.back(), "/nonexistent/./later");
}

TEST_F(TrustStoreTest, SavedBytesAreExactAndLoadBack) {
  struct Row {
    std::vector<std::string> dirs;
    std::string bytes;
  };
  // The layout is fixed to the byte: two-space indents, no final newline, an empty list on one
  // line, quotes and backslashes escaped, and UTF-8 written as it is. With no servers recorded,
  // there is no mcpServers member.
  const std::vector<Row> rows = {
      {{}, "{\n  \"dirs\": []\n}"},
      {{"/a"}, "{\n  \"dirs\": [\n    \"/a\"\n  ]\n}"},
      {{"/a", "/b \"q\"\\", "/\xc3\xa9t\xc3\xa9"},
       "{\n  \"dirs\": [\n    \"/a\",\n    \"/b \\\"q\\\"\\\\\",\n    \"/\xc3\xa9t\xc3\xa9\"\n  ]\n}"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(save_trust_store(TrustStore{row.dirs}));
    EXPECT_EQ(testing::read_text(trust_file()), row.bytes);
    EXPECT_EQ(load_trust_store().dirs, row.dirs);
  }
  EXPECT_EQ(home_entries(), std::vector<std::string>{"trust.json"});  // no temporary left behind
}

// The project MCP servers a workspace held when it was trusted are kept beside the list and
// read back; a record of the wrong shape makes the file no trust list at all.
TEST_F(TrustStoreTest, RecordedProjectServersAreSavedAndLoadBack) {
  TrustStore store{{dir("w")}};
  store.project_mcp_servers[dir("w")] = {{"files", "ab12"}, {"git", "cd34"}};
  ASSERT_TRUE(save_trust_store(store));
  EXPECT_EQ(load_trust_store(), store);
  // The round trip alone would pass under any member name, so the name in the file is checked as
  // well.
  EXPECT_NE(testing::read_text(trust_file()).find("\"mcpServers\": {"), std::string::npos);
  // The first text has an array where an object belongs, the second a number where a server's text
  // belongs. Either one also costs the valid entry /x.
  for (const char* text : {R"({"dirs":["/x"],"mcpServers":[]})", R"({"dirs":["/x"],"mcpServers":{"/x":{"a":1}}})"}) {
    testing::write_text(trust_file(), text);
    EXPECT_EQ(load_trust_store(), TrustStore{}) << text;
  }
}

TEST_F(TrustStoreTest, LoadingNeverFails) {
  EXPECT_EQ(load_trust_store(), TrustStore{});  // no home yet
  struct Row {
    std::string content;
    std::vector<std::string> dirs;
  };
  // An unknown member is ignored, but a single bad entry voids the whole list: `["/a", 3]` loads
  // as empty, not as /a alone.
  const std::vector<Row> rows = {
      {"{}", {}},
      {"{\"dirs\": [\"/a\"], \"note\": 1}", {"/a"}},
      {"{\"dirs\": [\"/a\",]}", {}},
      {"{\"dirs\": \"/a\"}", {}},
      {"{\"dirs\": [\"/a\", 3]}", {}},
      {"[\"/a\"]", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    testing::write_text(trust_file(), row.content);
    EXPECT_EQ(load_trust_store().dirs, row.dirs) << row.content;
  }
}

TEST_F(TrustStoreTest, SavingOverAMalformedFileKeepsItAside) {
  ScopedStatusCapture status;
  testing::write_text(trust_file(), "{\"dirs\": [\"/precious\",]}");
  ASSERT_TRUE(save_trust_store(TrustStore{{"/a"}}));
  EXPECT_EQ(testing::read_text(root_ / "home/trust.json.corrupt"), "{\"dirs\": [\"/precious\",]}");
  EXPECT_EQ(load_trust_store().dirs, std::vector<std::string>{"/a"});

  testing::write_text(trust_file(), "not json");
  // The name trust.json.corrupt is taken by now, so the second malformed file gets a number and
  // the first copy survives.
  ASSERT_TRUE(save_trust_store(TrustStore{{"/b"}}));
  EXPECT_EQ(testing::read_text(root_ / "home/trust.json.2.corrupt"), "not json");
  EXPECT_EQ(testing::read_text(root_ / "home/trust.json.corrupt"), "{\"dirs\": [\"/precious\",]}");

  ASSERT_TRUE(save_trust_store(TrustStore{{"/c"}}));  // a good file is simply replaced
  EXPECT_EQ(home_entries(), (std::vector<std::string>{"trust.json", "trust.json.2.corrupt", "trust.json.corrupt"}));
  // Three saves but two status lines: one for each file put aside, none for replacing a good one.
  EXPECT_EQ(status.lines().size(), 2u);
}

TEST_F(TrustStoreTest, SaveReportsTheSystemErrorAndCreatesTheHome) {
  ScopedEnv nested("CORVANE_HOME", (root_ / "new/deeper/home").string());
  ASSERT_TRUE(save_trust_store(TrustStore{}));
  EXPECT_TRUE(fs::is_regular_file(root_ / "new/deeper/home/trust.json"));

  testing::write_text(root_ / "plain", "x");
  // A regular file stands where the parent folder should be, so creating the home fails with
  // ENOTDIR. This override replaces the one above until the test ends.
  ScopedEnv under_file("CORVANE_HOME", (root_ / "plain/home").string());
  auto saved = save_trust_store(TrustStore{{"/a"}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().ends_with("Not a directory (os error 20)")) << saved.error().message();
}

}  // namespace
}  // namespace corvane::config
