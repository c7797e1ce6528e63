// Episodes, reflections and the trust ledger in a temporary memory directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/learning/episodes.h"
#include "agent/learning/memory_file.h"
#include "agent/learning/reflections.h"
#include "agent/learning/trust_ledger.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "runtime/task_context.h"
#include "secrets/session_scope.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using corvane::testing::read_text;
using corvane::testing::write_text;

class MemoryFiles : public ::testing::Test {
 protected:
  corvane::testing::TempDir dir;
  std::filesystem::path memory = dir / "mem";
  ScopedEnv memory_dir{"CORVANE_MEMORY_DIR", memory.string()};
};

TEST(TaskSignature, FirstSixteenWordsLowerCased) {
  EXPECT_EQ(learning::task_signature("Build  a\tREST\nAPI"), learning::task_signature("build a rest api"));
  EXPECT_NE(learning::task_signature("build a rest api"), learning::task_signature("build a rest api now"));
  std::string sixteen = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16";
  EXPECT_EQ(learning::task_signature(sixteen + " a b c d"), learning::task_signature(sixteen + " x y z q"));
  EXPECT_EQ(learning::task_signature("ÉCOLE"), "école");
}

TEST_F(MemoryFiles, FirstAppendCreatesTheDirectoryAndOneLineEndedByANewline) {
  EXPECT_FALSE(learning::render_prior_sessions("build an api").has_value());
  learning::append_episode(1000, "build an api", true, "  made it  ");
  EXPECT_EQ(read_text(memory / "episodes.jsonl"),
            R"({"ts_ms":1000,"sig":"build an api","verified":true,"summary":"made it"})" "\n");
  learning::append_episode(1000, "   ", true, "ignored");  // a blank task changes nothing
  EXPECT_EQ(learning::load_episodes(learning::episodes_path()).size(), 1u);
}

TEST_F(MemoryFiles, RecallShowsTheThreeNewestMatchesNewestFirst) {
  learning::append_episode(10, "Build an API", true, "first");
  learning::append_episode(40, "build AN api", false, "fourth");
  learning::append_episode(20, "build an api", true, "second");
  learning::append_episode(30, "other task", true, "elsewhere");
  learning::append_episode(30, "build an api", false, "third");
  EXPECT_EQ(learning::render_prior_sessions("build an   API"),
            "PRIOR SESSIONS on a similar task:\n  ✗ fourth\n  ✗ third\n  ✓ second");
}

// Recall keeps what it parsed while the file is unchanged; a record written meanwhile by this
// process or by another one is recalled at once.
TEST_F(MemoryFiles, RecallSeesEveryChangeOfTheFile) {
  learning::append_episode(10, "build an api", true, "first");
  EXPECT_EQ(learning::render_prior_sessions("build an api"), "PRIOR SESSIONS on a similar task:\n  ✓ first");
  learning::append_episode(20, "build an api", false, "second");
  EXPECT_EQ(learning::render_prior_sessions("build an api"),
            "PRIOR SESSIONS on a similar task:\n  ✗ second\n  ✓ first");
  write_text(memory / "episodes.jsonl",
             R"({"ts_ms":30,"sig":"build an api","verified":true,"summary":"from elsewhere"})");
  EXPECT_EQ(learning::render_prior_sessions("build an api"), "PRIOR SESSIONS on a similar task:\n  ✓ from elsewhere");
  std::filesystem::remove(memory / "episodes.jsonl");
  EXPECT_EQ(learning::render_prior_sessions("build an api"), std::nullopt);
}

TEST_F(MemoryFiles, SummaryKeepsItsFirst240Characters) {
  learning::append_episode(1, "task", true, std::string(300, 's'));
  auto episodes = learning::load_episodes(learning::episodes_path());
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].summary, std::string(240, 's'));
}

TEST_F(MemoryFiles, The501stAppendDropsTheOldest) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    if (i) text += '\n';
    text += json::to_compact(json::Value{{"ts_ms", i}, {"sig", "t"}, {"verified", true}, {"summary", std::to_string(i)}});
  }
  write_text(memory / "episodes.jsonl", text);
  learning::append_episode(500, "t", true, "500");
  auto episodes = learning::load_episodes(learning::episodes_path());
  ASSERT_EQ(episodes.size(), 500u);
  EXPECT_EQ(episodes.front().summary, "1");
  EXPECT_EQ(episodes.back().summary, "500");
  // The next write starts from the state the last one kept instead of reading the file.
  learning::append_episode(501, "t", true, "501");
  const std::string written = read_text(memory / "episodes.jsonl");
  EXPECT_TRUE(written.starts_with(R"({"ts_ms":2,"sig":"t","verified":true,"summary":"2"})" "\n"));
  EXPECT_TRUE(written.ends_with("\n" R"({"ts_ms":501,"sig":"t","verified":true,"summary":"501"})" "\n"));
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 500);
}

// Lines that are not records are skipped when read and are gone once the file is written
// again: that write says so and keeps the file's copy first, once.
TEST_F(MemoryFiles, BadLinesAreSkippedThenSaidAndKeptBeforeTheNextAppendDropsThem) {
  const std::string text =
      "not json\n{\"ts_ms\":1,\"sig\":\"t\",\"verified\":true}\n"
      "{\"ts_ms\":2,\"sig\":\"t\",\"verified\":\"yes\",\"summary\":\"x\"}\r\n"
      "{\"ts_ms\":3,\"sig\":\"t\",\"verified\":false,\"summary\":\"kept\",\"extra\":1}\n";
  write_text(memory / "episodes.jsonl", text);
  auto episodes = learning::load_episodes(learning::episodes_path());
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].summary, "kept");
  ScopedStatusCapture status;
  learning::append_episode(4, "t", true, "new");
  EXPECT_EQ(read_text(memory / "episodes.jsonl"),
            "{\"ts_ms\":3,\"sig\":\"t\",\"verified\":false,\"summary\":\"kept\"}\n"
            "{\"ts_ms\":4,\"sig\":\"t\",\"verified\":true,\"summary\":\"new\"}\n");
  EXPECT_EQ(read_text(memory / "episodes.jsonl.corrupt"), text);
  ASSERT_EQ(status.lines().size(), 1u) << ::testing::PrintToString(status.lines());
  EXPECT_NE(status.lines()[0].find((memory / "episodes.jsonl").string() +
                                   " could not be read (3 lines hold no episode record); kept it as "
                                   "episodes.jsonl.corrupt; the records that read are written again"),
            std::string::npos)
      << status.lines()[0];
  learning::append_episode(5, "t", true, "newer");
  EXPECT_EQ(status.lines().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(memory / "episodes.jsonl.2.corrupt"));
}

TEST_F(MemoryFiles, ConcurrentAppendsAreAllKept) {
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([i] {
      for (int j = 0; j < 5; ++j) learning::append_episode(i * 10 + j, "task", true, std::to_string(i * 10 + j));
    });
  }
  writers.clear();
  EXPECT_EQ(learning::load_episodes(learning::episodes_path()).size(), 40u);
}

// Each write replaces the records recall reads from; a recall under way keeps the ones it
// started with alive (under AddressSanitizer a freed list would be reported here).
TEST_F(MemoryFiles, RecallWhileOtherRunsAppendSeesWholeRecords) {
  learning::append_episode(1, "task", true, "first");
  std::atomic<bool> writing{true};
  std::jthread writer([&] {
    for (int i = 2; i < 200; ++i) learning::append_episode(i, "task", true, std::string(64, 'x'));
    writing = false;
  });
  while (writing) {
    for (const auto& episode : learning::recall_episodes("task", 3)) {
      ASSERT_TRUE(episode.summary == "first" || episode.summary == std::string(64, 'x'));
    }
  }
}

// Updates of a file of lines whose first write (its render, or its directory flush after the
// rename) holds until released, so that changes can be queued behind a write under way. Every
// directory flush notes the file's text as it began; once the flush has returned, that text
// counts as kept.
class HeldLineUpdates {
 public:
  enum class Hold { FirstRender, FirstFlush };

  // `newest_first`: the lines are written newest first, so that no write only adds to the end
  // of the one before it (which would be appended): every write is a whole one.
  explicit HeldLineUpdates(std::chrono::steady_clock::duration gather = learning::kGatherPause,
                           Hold hold = Hold::FirstRender, bool newest_first = false)
      : hold_(hold),
        updates_(
            [](std::string_view text) -> std::optional<std::vector<std::string>> {
              std::vector<std::string> lines;
              for (std::string_view line : split_lines(text)) lines.emplace_back(line);
              return lines;
            },
            [this, newest_first](const std::vector<std::string>& lines) {
              std::unique_lock lock(mutex_);
              if (++renders_ == 1 && hold_ == Hold::FirstRender) released_changed_.wait(lock, [&] { return released_; });
              std::string text;
              for (const auto& line : lines) text = newest_first ? line + "\n" + text : text + line + "\n";
              return text;
            },
            {}, gather, [this](const std::filesystem::path& directory) { flush(directory); }) {}

  void add(const std::filesystem::path& path, const std::string& line) { (void)add_and_check_kept(path, line); }
  // Adds `line`, then says whether a flush that has returned held it when told done.
  bool add_and_check_kept(const std::filesystem::path& path, const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      last_file_ = path;
    }
    updates_.update(path, [line](std::vector<std::string>& lines) { lines.push_back(line); });
    std::lock_guard lock(mutex_);
    return std::any_of(kept_.begin(), kept_.end(), [&](const std::string& text) {
      const auto lines = split_lines(text);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  std::size_t pending(const std::filesystem::path& path) { return updates_.pending(path); }
  int renders() {
    std::lock_guard lock(mutex_);
    return renders_;
  }
  int flushes_started() {
    std::lock_guard lock(mutex_);
    return flushes_started_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }

 private:
  void flush(const std::filesystem::path& directory) {
    std::unique_lock lock(mutex_);
    EXPECT_EQ(directory, last_file_.parent_path());
    const std::string text = read_text(last_file_);
    if (++flushes_started_ == 1 && hold_ == Hold::FirstFlush) released_changed_.wait(lock, [&] { return released_; });
    kept_.push_back(text);
  }

  const Hold hold_;
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;          // guarded by mutex_
  int renders_ = 0;                // guarded by mutex_
  int flushes_started_ = 0;        // guarded by mutex_
  std::filesystem::path last_file_;  // guarded by mutex_: the file changes go to
  std::vector<std::string> kept_;  // guarded by mutex_
  learning::MemoryFileUpdates<std::vector<std::string>> updates_;
};

std::vector<std::string> sorted_lines_in(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(MemoryFiles, ChangesQueuedDuringAWriteGoOutTogetherInOneWrite) {
  // Every finished turn changes the episode file and the trust ledger; turns that end while
  // one write is under way share the next write instead of each flushing the file again.
  HeldLineUpdates updates;
  const std::filesystem::path path = memory / "numbers.txt";
  std::jthread first([&] { updates.add(path, "first"); });
  ASSERT_TRUE(corvane::testing::eventually([&] { return updates.renders() == 1; }));
  std::vector<std::jthread> later;
  for (const char* line : {"b", "c", "d", "e"}) later.emplace_back([&updates, &path, line] { updates.add(path, line); });
  ASSERT_TRUE(corvane::testing::eventually([&] { return updates.pending(path) == 4; }));
  updates.release();
  first.join();
  later.clear();
  EXPECT_EQ(updates.renders(), 2) << "one write for the first change, one for the four queued behind it";
  const std::string text = read_text(path);
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "first");
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "b", "c", "d", "e"}));
  EXPECT_EQ(updates.pending(path), 0u);
}

// A turn is told its change is kept only once the directory has been flushed after the rename
// that carried it. The next turns' changes are taken and rendered while that flush runs, but
// written only once it has ended: their write refills the spare the last exchange moved out,
// which without that flush behind it would need a flush of its own.
TEST_F(MemoryFiles, TheNextWriteIsPreparedWhileTheLastOneIsFlushedAndWrittenAfterIt) {
  HeldLineUpdates updates(learning::kGatherPause, HeldLineUpdates::Hold::FirstFlush, /*newest_first=*/true);
  const std::filesystem::path file = memory / "flushed.txt";
  std::atomic<bool> first_done{false}, first_kept{false};
  std::jthread first([&] {
    first_kept = updates.add_and_check_kept(file, "a");
    first_done = true;
  });
  ASSERT_TRUE(corvane::testing::eventually([&] { return updates.flushes_started() == 1; }));
  EXPECT_EQ(read_text(file), "a\n") << "renamed into place before its flush";
  EXPECT_FALSE(first_done) << "told done before the rename was flushed";
  std::vector<std::jthread> later;
  std::atomic<int> later_kept{0};
  for (const char* line : {"b", "c"}) {
    later.emplace_back([&, line] { later_kept += updates.add_and_check_kept(file, line) ? 1 : 0; });
  }
  ASSERT_TRUE(corvane::testing::eventually([&] { return updates.renders() >= 2; }))
      << "the changes behind a write are taken and rendered while it is flushed";
  EXPECT_FALSE(corvane::testing::eventually([&] { return read_text(file) != "a\n" || updates.flushes_started() > 1; },
                                            std::chrono::milliseconds(300)))
      << "the next write went out before the last one's flush ended";
  EXPECT_EQ(later_kept, 0);
  updates.release();
  first.join();
  EXPECT_TRUE(first_kept);
  later.clear();
  EXPECT_EQ(later_kept, 2);
  EXPECT_EQ(sorted_lines_in(read_text(file)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_LE(updates.renders(), 3);
}

// A change that only adds lines at the end of a file this queue wrote last is appended in
// place: the file keeps its inode, and with every earlier write's flush done no directory
// flush is needed. A file someone else changed meanwhile is read and written whole again.
TEST_F(MemoryFiles, LinesAddedAtTheEndAreAppendedWithoutADirectoryFlush) {
  HeldLineUpdates updates;
  updates.release();
  const std::filesystem::path path = memory / "appended.txt";
  updates.add(path, "a");
  EXPECT_EQ(updates.flushes_started(), 1) << "the first write is a whole one, renamed into place";
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  updates.add(path, "b");
  updates.add(path, "c");
  EXPECT_EQ(read_text(path), "a\nb\nc\n");
  EXPECT_EQ(updates.flushes_started(), 1) << "appends rename nothing";
  struct stat appended {};
  ASSERT_EQ(::stat(path.c_str(), &appended), 0);
  EXPECT_EQ(appended.st_ino, first.st_ino);
  write_text(path, "x\n");  // changed behind the queue: read again, written whole
  updates.add(path, "d");
  EXPECT_EQ(read_text(path), "x\nd\n");
  EXPECT_EQ(updates.flushes_started(), 2);
}

// Once writes carry several turns' changes, the next writer waits a moment for the turns that
// end meanwhile; a change made on its own after a pause goes out at once.
TEST_F(MemoryFiles, WhileTurnsEndTogetherTheNextWriterGathersTheirChanges) {
  // Long enough that a write that did wait stands apart from one that did not on a loaded machine.
  constexpr auto kGather = std::chrono::milliseconds(1500);
  HeldLineUpdates updates(kGather);
  const std::filesystem::path path = memory / "gathered.txt";
  {
    // Two changes queue behind a first write: the second write carries both.
    std::jthread first([&] { updates.add(path, "a"); });
    ASSERT_TRUE(corvane::testing::eventually([&] { return updates.renders() == 1; }));
    std::jthread second([&] { updates.add(path, "b"); }), third([&] { updates.add(path, "c"); });
    ASSERT_TRUE(corvane::testing::eventually([&] { return updates.pending(path) == 2; }));
    updates.release();
  }
  ASSERT_EQ(updates.renders(), 2);
  {
    // The next writer waits; a change made while it waits shares its write.
    std::jthread writer([&] { updates.add(path, "d"); });
    std::this_thread::sleep_for(kGather / 6);
    std::jthread joining([&] { updates.add(path, "e"); });
  }
  EXPECT_EQ(updates.renders(), 3) << "d and e in one write";
  // That write carried two, but a change long after it goes out without waiting.
  std::this_thread::sleep_for(learning::kGatherWindow * 2);
  auto started = std::chrono::steady_clock::now();
  updates.add(path, "f");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kGather / 2);
  // Nor does one right after a write that carried one change alone.
  started = std::chrono::steady_clock::now();
  updates.add(path, "g");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kGather / 2);
  EXPECT_EQ(sorted_lines_in(read_text(path)), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

// A write starts from the state the last one left while the file is as that write left it;
// a file changed by anyone else since is read and parsed again.
TEST_F(MemoryFiles, AWriteReadsTheFileAgainOnlyWhenSomeoneElseChangedIt) {
  int parses = 0;
  learning::MemoryFileUpdates<std::vector<std::string>> updates(
      [&](std::string_view text) -> std::optional<std::vector<std::string>> {
        ++parses;
        std::vector<std::string> lines;
        for (std::string_view line : split_lines(text)) lines.emplace_back(line);
        return lines;
      },
      [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
      });
  const std::filesystem::path path = memory / "lines.txt";
  auto add = [&](std::string line) { updates.update(path, [line](std::vector<std::string>& lines) { lines.push_back(line); }); };
  write_text(path, "a\n");
  add("b");
  add("c");
  add("d");
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(read_text(path), "a\nb\nc\nd\n");
  write_text(path, "edited\n");
  add("e");
  EXPECT_EQ(parses, 2);
  EXPECT_EQ(read_text(path), "edited\ne\n");
  std::filesystem::remove(path);
  add("f");
  EXPECT_EQ(read_text(path), "f\n") << "a removed file starts over empty";
  add("g");
  EXPECT_EQ(parses, 2);
  EXPECT_EQ(read_text(path), "f\ng\n");
}

TEST_F(MemoryFiles, AnUnusableEpisodeFileIsSetAsideNotOverwritten) {
  int row = 0;
  for (const std::string& unusable : {std::string("\xff\xfe not utf-8"), std::string("{\"episodes\": []}\nnot json\n")}) {
    // A folder of its own: the records this process wrote to another file are not this one's.
    const std::filesystem::path row_memory = dir / ("row-" + std::to_string(++row));
    ScopedEnv row_dir{"CORVANE_MEMORY_DIR", row_memory.string()};
    write_text(row_memory / "episodes.jsonl", unusable);
    EXPECT_TRUE(learning::load_episodes(learning::episodes_path()).empty());
    learning::append_episode(1, "task", true, "fresh");
    EXPECT_EQ(read_text(row_memory / "episodes.jsonl.corrupt"), unusable);
    EXPECT_EQ(learning::load_episodes(learning::episodes_path()).size(), 1u);
  }
  // Blank text holds no record either, but nothing is lost by starting over.
  std::filesystem::remove_all(memory);
  write_text(memory / "episodes.jsonl", "\n \n");
  learning::append_episode(1, "task", true, "fresh");
  EXPECT_FALSE(std::filesystem::exists(memory / "episodes.jsonl.corrupt"));
  EXPECT_EQ(learning::load_episodes(learning::episodes_path()).size(), 1u);
}

// Lessons that do not read are said when recalled, and kept aside whole when the next one is
// learned.
TEST_F(MemoryFiles, UnreadableReflectionsAreSaidThenKeptAside) {
  write_text(memory / "reflections.json", "{\"build an api\": ");
  ScopedStatusCapture status;
  EXPECT_EQ(learning::recall_reflection("build an api"), std::nullopt);
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find((memory / "reflections.json").string() +
                                   " could not be read (not a table of lessons); no earlier lesson is recalled"),
            std::string::npos)
      << status.lines()[0];
  learning::record_reflection("build an api", "lesson");
  EXPECT_EQ(read_text(memory / "reflections.json.corrupt"), "{\"build an api\": ");
  EXPECT_EQ(learning::recall_reflection("build an api"), "lesson");
}

TEST_F(MemoryFiles, ReflectionIsTrimmedCutAndSharedBySignature) {
  learning::record_reflection("Build an API", "   ");
  EXPECT_FALSE(std::filesystem::exists(memory / "reflections.json"));
  learning::record_reflection("Build an API", "  " + std::string(450, 'r') + "  ");
  EXPECT_EQ(learning::recall_reflection("build   AN api"), std::string(400, 'r'));
  learning::record_reflection("build an api", "newer");
  EXPECT_EQ(learning::recall_reflection("BUILD AN API"), "newer");
  EXPECT_EQ(read_text(memory / "reflections.json"), R"({"build an api":"newer"})");
}

TEST_F(MemoryFiles, AFullReflectionFileEvictsOneOnlyForANewSignature) {
  json::Value full = json::Value::object();
  for (int i = 0; i < 256; ++i) full["task " + std::to_string(i)] = "lesson";
  write_text(memory / "reflections.json", json::to_compact(full));
  learning::record_reflection("task 7", "replaced");
  EXPECT_EQ(learning::load_reflections().size(), 256u);
  EXPECT_EQ(learning::recall_reflection("task 7"), "replaced");
  learning::record_reflection("a new task", "added");
  auto map = learning::load_reflections();
  EXPECT_EQ(map.size(), 256u);
  EXPECT_EQ(map.at("a new task"), "added");
}

TEST_F(MemoryFiles, AMalformedReflectionFileRecallsNothingAndIsSetAside) {
  for (std::string text : {R"(["build an api"])", R"({"build an api":3})", R"({"build an api":"x"} trailing)"}) {
    std::filesystem::remove_all(memory);
    write_text(memory / "reflections.json", text);
    EXPECT_FALSE(learning::recall_reflection("build an api").has_value()) << text;
    learning::record_reflection("other", "lesson");
    EXPECT_EQ(read_text(memory / "reflections.json.corrupt"), text);
    EXPECT_EQ(learning::recall_reflection("other"), "lesson");
  }
}

// Lessons are kept in memory between recalls; a file written, rewritten or removed behind
// them by another process is recalled as it is now.
TEST_F(MemoryFiles, RecallOfLessonsSeesEveryChangeOfTheFile) {
  EXPECT_EQ(learning::recall_reflection("build an api"), std::nullopt);
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"build an api":"from elsewhere"})", "from elsewhere"},
      {R"({"build an api":"rewritten in place, longer"})", "rewritten in place, longer"},
      {R"({"other task":"x"})", std::nullopt},
  };
  for (const auto& [text, recalled] : rows) {
    write_text(memory / "reflections.json", text);
    EXPECT_EQ(learning::recall_reflection("build an api"), recalled) << text;
  }
  learning::record_reflection("build an api", "learned here");
  EXPECT_EQ(learning::recall_reflection("build an api"), "learned here");
  std::filesystem::remove(memory / "reflections.json");
  EXPECT_EQ(learning::recall_reflection("build an api"), std::nullopt);
}

TEST_F(MemoryFiles, TrustLedgerCountsPerWorkspaceAndSaturates) {
  learning::record_trust_event("/work/project", "turn");
  std::string key = learning::workspace_fingerprint("/work/project") + ":turn";
  EXPECT_EQ(key.size(), 17u);
  EXPECT_EQ(read_text(memory / "trust_ledger.json"), "{\"" + key + "\":1}");
  EXPECT_NE(learning::workspace_fingerprint("/work/project"), learning::workspace_fingerprint("/work/project/"));

  json::Value full = json::Value::object();
  full[key] = std::numeric_limits<std::uint64_t>::max();
  write_text(memory / "trust_ledger.json", json::to_compact(full));
  learning::record_trust_event("/work/project", "turn");
  EXPECT_EQ(read_text(memory / "trust_ledger.json"), "{\"" + key + "\":18446744073709551615}");
}

// A ledger damaged behind the engine between two turns once lost every count the engine had
// written: the damaged file is kept aside and the counts held are written again.
TEST_F(MemoryFiles, ALedgerDamagedBetweenTurnsKeepsTheCountsHeld) {
  learning::record_trust_event("/w", "turn");
  learning::record_trust_event("/w", "turn");
  write_text(memory / "trust_ledger.json", "{\"abc:turn\":");
  ScopedStatusCapture status;
  learning::record_trust_event("/w", "turn");
  EXPECT_EQ(read_text(memory / "trust_ledger.json.corrupt"), "{\"abc:turn\":");
  EXPECT_EQ(read_text(memory / "trust_ledger.json"), "{\"" + learning::workspace_fingerprint("/w") + ":turn\":3}");
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find("; kept it as trust_ledger.json.corrupt; what this process wrote there last is "
                                   "written again"),
            std::string::npos)
      << status.lines()[0];
}

TEST_F(MemoryFiles, AMalformedTrustLedgerIsSetAside) {
  write_text(memory / "trust_ledger.json", R"({"abc:turn":-1})");
  learning::record_trust_event("/w", "turn");
  EXPECT_EQ(read_text(memory / "trust_ledger.json.corrupt"), R"({"abc:turn":-1})");
  EXPECT_EQ(read_text(memory / "trust_ledger.json"), "{\"" + learning::workspace_fingerprint("/w") + ":turn\":1}");
}

// An account key typed in a turn once stayed, lower-cased, in the episodes file (0644): the
// learned files keep no session secret in any letter case and are owner-only.
TEST_F(MemoryFiles, SessionSecretsAreRedactedAndTheFilesOwnerOnly) {
  const std::string thread = "memory-secrets-" + std::to_string(::getpid());
  runtime::TaskContextScope context(runtime::TaskContext{runtime::TraceContext{"trace", std::nullopt, thread}});
  const std::string key = "CRV-Key-Canary-7Q2";
  secrets::register_scoped_secret("account:key", key);
  learning::append_episode(1, "use key " + key + " to deploy", true, "deployed with " + key);
  learning::record_reflection("use key " + key + " to deploy", "never paste " + key);
  learning::record_trust_event("/w", "approve");
  for (const char* name : {"episodes.jsonl", "reflections.json", "trust_ledger.json"}) {
    std::string text = read_text(memory / name);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.find("crv-key-canary-7q2"), std::string::npos) << name << ": " << text;
    EXPECT_EQ(std::filesystem::status(memory / name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  EXPECT_NE(read_text(memory / "episodes.jsonl").find("[secret-redacted:account:key]"), std::string::npos);
}

TEST(WorkspaceFingerprint, IsTheFirstSixBytesOfTheSha256) {
  // sha256("abc") = ba7816bf8f01cfea…
  EXPECT_EQ(learning::workspace_fingerprint("abc"), "ba7816bf8f01");
}

}  // namespace
}  // namespace corvane::agent
