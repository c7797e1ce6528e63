/*
 * Checks the folder of JSON files that holds loop definitions and run records: how ids become file
 * names, what saving refuses, how loading reports errors and in what order listings come back.
 * Tests often write files directly, to get content or names that saving would not produce, then
 * read them through the store's functions. The reverse also occurs: records are saved through the
 * store and the raw files inspected.
 */
#include "loops/loop_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::loops {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Gives a definition that save_loop_def accepts, provided the id is not blank and its file is not
// held by another loop.
LoopDef make_def(std::string id) {
  LoopDef def;
  def.id = std::move(id);
  def.name = "Name";
  def.request = "do it";
  def.termination.max_iterations = 2;
  return def;
}

class LoopStoreTest : public ::testing::Test {
 protected:
  // The loops folder does not exist before the first call, so opening has to create it. A second
  // call in the same test opens the same folder again.
  LoopStore open() {
    auto store = open_loop_store(dir_ / "loops");
    EXPECT_TRUE(store) << store.error();
    return *store;
  }
  // Takes the file name apart from the run id, so a test can make them differ. The JSON has just
  // four members, and the listing test relies on such a short record still loading. Doubled braces
  // are fmt's escape for single ones.
  void write_run(const LoopStore& store, std::string file, std::string run_id, std::int64_t started,
                 std::string_view state = "done") {
    write_text(store.root / "runs" / file,
               fmt::format(R"({{"loopId": "l", "runId": "{}", "startedAt": {}, "state": "{}"}})", run_id, started, state));
  }

  corvane::testing::TempDir dir_;
};

// The second open() has to put back the missing runs folder without touching what defs holds.
TEST_F(LoopStoreTest, OpeningCreatesBothFoldersAndLeavesAnExistingStoreAlone) {
  LoopStore store = open();
  EXPECT_TRUE(fs::is_directory(store.root / "defs"));
  EXPECT_TRUE(fs::is_directory(store.root / "runs"));
  write_text(store.root / "defs" / "a.json", "kept");
  fs::remove(store.root / "runs");
  open();
  EXPECT_EQ(read_text(store.root / "defs" / "a.json"), "kept");
  EXPECT_TRUE(fs::is_directory(store.root / "runs"));
}

// A regular file stands where a folder is needed, so the system reports ENOTDIR. The error is the
// system's text alone, with no prefix.
TEST_F(LoopStoreTest, OpeningUnderAFileGivesTheSystemText) {
  write_text(dir_ / "file", "x");
  auto store = open_loop_store(dir_ / "file" / "loops");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), os_error_text(ENOTDIR));
}

// Anything but an ASCII letter, digit, '-' or '_' becomes an underscore, one for each character
// and not for each byte: "café" gives "caf_" although é takes two bytes in UTF-8. Dots and slashes
// are replaced too, so "../x" turns into "___x" and cannot lead out of the folder. An empty id
// yields the file ".json".
TEST_F(LoopStoreTest, EveryIdNamesAFileInsideItsFolder) {
  struct Case {
    std::string id;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {"nightly/report", "nightly_report"}, {"café", "caf_"},    {"a.b", "a_b"},   {"a b", "a_b"},
      {"../x", "___x"},                     {"..", "__"},        {"", ""},         {"Run-1_x", "Run-1_x"},
      {"/etc/passwd", "_etc_passwd"},       {"日本", "__"},      {"a\\b", "a_b"},
  };
  LoopStore store = open();
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_loop_file_stem(c.id), c.stem) << c.id;
    EXPECT_EQ(loop_def_path(store, c.id), store.root / "defs" / (c.stem + ".json")) << c.id;
    EXPECT_EQ(loop_run_path(store, c.id), store.root / "runs" / (c.stem + ".json")) << c.id;
  }
}

// "Corrupt" means the file was read as text but does not make a record: cut-off JSON, or valid
// JSON lacking required members. A file that is not valid UTF-8, or a folder bearing the name,
// counts as not found. Messages quote the id as asked for, "x/y", and not the file stem "x_y".
TEST_F(LoopStoreTest, LoadsTellMissingFromCorrupt) {
  LoopStore store = open();
  write_text(store.root / "runs" / "bad.json", "{\"loopId\": ");
  write_text(store.root / "runs" / "latin1.json", std::string("{\"loopId\": \"\xe9\"}"));
  fs::create_directory(store.root / "runs" / "dir.json");
  write_text(store.root / "defs" / "broken.json", R"({"id": "broken"})");

  EXPECT_EQ(load_loop_run(store, "nope").error(), "run 'nope' not found");
  EXPECT_EQ(load_loop_run(store, "latin1").error(), "run 'latin1' not found");
  EXPECT_EQ(load_loop_run(store, "dir").error(), "run 'dir' not found");
  const std::string corrupt = load_loop_run(store, "bad").error();
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // parser's wording open.
  EXPECT_EQ(corrupt.rfind("run 'bad' corrupt: ", 0), 0u) << corrupt;
  EXPECT_NE(corrupt.find(" at line 1 column "), std::string::npos) << corrupt;
  EXPECT_EQ(load_loop_def(store, "x/y").error(), "loop 'x/y' not found");
  EXPECT_EQ(load_loop_def(store, "broken").error().rfind("loop 'broken' corrupt: ", 0), 0u);
}

TEST_F(LoopStoreTest, LoadingDoesNotValidateButSavingDoes) {
  LoopStore store = open();
  LoopDef invalid = make_def("zero");
  invalid.termination.max_iterations = 0;
  // Written directly, without save_loop_def, so that the zero bound gets onto disk; loading must
  // hand it back unchanged.
  write_text(loop_def_path(store, "zero"), write_loop_def(invalid));
  auto loaded = load_loop_def(store, "zero");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, invalid);

  LoopDef blank = make_def("  ");
  EXPECT_EQ(save_loop_def(store, blank).error(), "loop id is required");
  EXPECT_FALSE(fs::exists(loop_def_path(store, "  ")));
}

// The file is named just ".json". A leading dot alone does not hide a file, as ".x.json" in the
// next test is listed.
TEST_F(LoopStoreTest, EmptyIdReadsTheHiddenFileThatListingsNeverShow) {
  LoopStore store = open();
  write_text(store.root / "defs" / ".json", write_loop_def(make_def("hidden")));
  EXPECT_TRUE(load_loop_def(store, ""));
  EXPECT_TRUE(list_loop_defs(store).empty());
}

// File names and ids are deliberately in different orders: sorting by file name would put the "b"
// of z.json last by luck but misplace the others.
TEST_F(LoopStoreTest, ListsDefinitionsByIdWhateverTheirFileNames) {
  LoopStore store = open();
  write_text(store.root / "defs" / "z.json", write_loop_def(make_def("b")));
  write_text(store.root / "defs" / "y.json", write_loop_def(make_def("a")));
  write_text(store.root / "defs" / "aa.json", write_loop_def(make_def("ab")));
  write_text(store.root / "defs" / ".x.json", write_loop_def(make_def("aa")));
  // The wrongly named files hold a valid definition with id "zz", so listing one by mistake would
  // show up in the ids. The correctly named broken.json is skipped without failing the whole
  // listing.
  for (const char* skipped : {"c.JSON", "d.json.bak", "e.txt", "broken.json"}) {
    write_text(store.root / "defs" / skipped, skipped == std::string("broken.json") ? "[" : write_loop_def(make_def("zz")));
  }
  std::vector<std::string> ids;
  for (const auto& def : list_loop_defs(store)) ids.push_back(def.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "aa", "ab", "b"}));
}

// Order follows startedAt, largest first, and a negative start sorts last. The running list keeps
// that order and drops the finished runs, while a broken record is passed over.
TEST_F(LoopStoreTest, ListsRunsNewestFirstAndRunningOnesApart) {
  LoopStore store = open();
  write_run(store, "r5.json", "r5", 5, "running");
  write_run(store, "r9.json", "r9", 9);
  write_run(store, "r7.json", "r7", 7, "running");
  write_run(store, "old.json", "r-1", -1);
  write_text(store.root / "runs" / "broken.json", "{");
  write_text(store.root / "runs" / "notes.txt", "{}");
  std::vector<std::string> ids;
  for (const auto& run : list_loop_runs(store)) ids.push_back(run.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r9", "r7", "r5", "r-1"}));
  ids.clear();
  for (const auto& run : running_loop_runs(store)) ids.push_back(run.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r7", "r5"}));
}

// Built without open_loop_store, so no folder exists; that gives an empty list and not an error.
TEST_F(LoopStoreTest, MissingFoldersListAsEmpty) {
  LoopStore store{dir_ / "never"};
  EXPECT_TRUE(list_loop_defs(store).empty());
  EXPECT_TRUE(list_loop_runs(store).empty());
}

TEST_F(LoopStoreTest, SavedRecordsLoadBackEqualAndReplaceWholeFiles) {
  LoopStore store = open();
  LoopRun run = new_loop_run("l", "../x", 3);
  // 0.5 has an exact binary form, so the score can be compared for equality after its trip through
  // text.
  run.iterations.push_back({1, "t", {0.5f, "served"}, "done", "s"});
  ASSERT_TRUE(save_loop_run(store, run));
  EXPECT_TRUE(fs::exists(store.root / "runs" / "___x.json"));
  EXPECT_EQ(*load_loop_run(store, "../x"), run);

  LoopDef def = make_def("nightly");
  // The long value comes first and the short one second: if the file were overwritten without
  // being cut, the tail of the first would remain and the text comparison would fail.
  def.config_ref = std::string(500, 'x');
  ASSERT_TRUE(save_loop_def(store, def));
  def.config_ref.clear();
  ASSERT_TRUE(save_loop_def(store, def));
  EXPECT_EQ(read_text(loop_def_path(store, "nightly")), write_loop_def(def));
  EXPECT_EQ(*load_loop_def(store, "nightly"), def);
  // One entry in the folder means that saving leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(store.root / "defs"), fs::directory_iterator()), 1);
}

// All four ids map to nightly_report.json. Saving therefore has to compare the id held in the file
// with the new one: a different id is refused with both named, and the same id may replace its own
// file.
TEST_F(LoopStoreTest, ADefinitionNeverReplacesAnotherLoopSharingItsFile) {
  LoopStore store = open();
  ASSERT_TRUE(save_loop_def(store, make_def("nightly/report")));
  const std::string held = read_text(loop_def_path(store, "nightly/report"));
  for (const char* other : {"nightly_report", "nightly report", "nightly\u00e9report"}) {
    LoopDef def = make_def(other);
    auto saved = save_loop_def(store, def);
    ASSERT_FALSE(saved) << other;
    EXPECT_EQ(saved.error(), fmt::format("loop '{}' shares its file with loop 'nightly/report'", def.id));
  }
  EXPECT_EQ(read_text(loop_def_path(store, "nightly/report")), held) << "the first loop is kept whole";

  LoopDef again = make_def("nightly/report");
  again.request = "changed";
  ASSERT_TRUE(save_loop_def(store, again)) << "the same id still replaces its own file";
  // A file that no longer reads holds no loop to protect.
  write_text(loop_def_path(store, "weekly"), "{broken");
  EXPECT_TRUE(save_loop_def(store, make_def("weekly")));
}

// Saving does not bring a missing folder back; it reports ENOENT, and the folder stays absent.
TEST_F(LoopStoreTest, SavesFailWithTheSystemTextWhenTheFolderIsGone) {
  LoopStore store = open();
  fs::remove_all(store.root / "runs");
  auto saved = save_loop_run(store, new_loop_run("l", "r", 1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), os_error_text(ENOENT));
  EXPECT_FALSE(fs::exists(store.root / "runs"));
}

TEST_F(LoopStoreTest, StoreRootFollowsTheLoopsVariable) {
  ScopedEnv loops("CORVANE_LOOPS_DIR", (dir_ / "elsewhere").string());
  EXPECT_EQ(loops_dir(), dir_ / "elsewhere");
}

}  // namespace
}  // namespace corvane::loops
