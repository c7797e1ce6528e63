#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

TEST(HeapArenaCapTest, OnePerProcessorUnlessTheUserChoseALimit) {
  struct Case {
    const char* arena_max;
    const char* tunables;
    unsigned processors;
    std::optional<unsigned> cap;
  };
  for (const Case& c : {
           Case{nullptr, nullptr, 8, 8u},
           Case{nullptr, nullptr, 0, 1u},
           Case{nullptr, "glibc.malloc.tcache_count=0", 4, 4u},
           Case{"2", nullptr, 8, std::nullopt},
           Case{nullptr, "glibc.malloc.check=0:glibc.malloc.arena_max=3", 8, std::nullopt},
       }) {
    EXPECT_EQ(heap_arena_cap(c.arena_max, c.tunables, c.processors), c.cap)
        << (c.arena_max ? c.arena_max : "-") << " " << (c.tunables ? c.tunables : "-") << " " << c.processors;
  }
}

TEST(AtomicFileTest, ReplacesWholeFileWithRequestedModeAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto path = dir / "auth.json";
  testing::write_text(path, "old contents that are longer");
  ASSERT_TRUE(write_file_atomic(path, "new", {.mode = 0600}));
  EXPECT_EQ(testing::read_text(path), "new");
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFileTest, ErrorsNameThePath) {
  testing::TempDir dir;
  auto result = write_file_atomic(dir / "missing" / "x.json", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().display().find("missing/x.tmp."), std::string::npos);
  EXPECT_NE(result.error().display().find("(os error 2)"), std::string::npos);
  EXPECT_FALSE(read_file_if_exists(dir / "nope")->has_value());
}

TEST(AtomicFileTest, AppendedLinesAccumulateAndFailuresSayWhichStep) {
  testing::TempDir dir;
  auto path = dir / "log.jsonl";
  ASSERT_TRUE(append_line(path, "{\"a\":1}"));
  ASSERT_TRUE(try_append_line(path, "{\"b\":2}"));
  EXPECT_EQ(testing::read_text(path), "{\"a\":1}\n{\"b\":2}\n");

  // A file that cannot be opened: its directory is missing.
  auto missing = try_append_line(dir / "missing" / "log.jsonl", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, AppendFailure::Step::Open);
  EXPECT_EQ(missing.error().error.number, ENOENT);
  auto worded = append_line(dir / "missing" / "log.jsonl", "x");
  ASSERT_FALSE(worded);
  EXPECT_NE(worded.error().display().find("append "), std::string::npos);
  EXPECT_NE(worded.error().display().find("missing/log.jsonl"), std::string::npos);

  // A file that opens but takes no bytes.
  auto full = try_append_line("/dev/full", "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().step, AppendFailure::Step::Write);
  EXPECT_EQ(full.error().error.number, ENOSPC);
}

// A writer killed mid-line leaves a torn last line (found by the crash-safety tests); the next
// append must start a line of its own rather than join it.
TEST(AtomicFileTest, AppendedLineNeverJoinsATornLastLine) {
  struct Case {
    const char* before;  // nullptr: no file yet
    const char* after;
  };
  for (const Case& c : std::initializer_list<Case>{{nullptr, "{\"n\":2}\n"},
                                                   {"", "{\"n\":2}\n"},
                                                   {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
                                                   {"{\"n\":1}\n{\"n\"", "{\"n\":1}\n{\"n\"\n{\"n\":2}\n"}}) {
    testing::TempDir dir;
    auto path = dir / "ledger.jsonl";
    if (c.before != nullptr) testing::write_text(path, c.before);
    ASSERT_TRUE(append_line(path, R"({"n":2})"));
    EXPECT_EQ(testing::read_text(path), c.after) << (c.before ? c.before : "(no file)");
  }
}

// A disk that fills during an append takes part of the line, then refuses the rest: the file
// is cut back to what it held, so no reader meets half a record.
TEST(AtomicFileTest, AnAppendThatFailsPartWayIsCutBack) {
  for (const std::string before : {"{\"n\":1}\n", "{\"n\":1}\n{\"n\""}) {
    testing::TempDir dir;
    auto path = dir / "ledger.jsonl";
    testing::write_text(path, before);
    {
      testing::ScopedFileSizeLimit limit(before.size() + 10);
      auto appended = try_append_line(path, std::string(100, 'x'));
      ASSERT_FALSE(appended) << before;
      EXPECT_EQ(appended.error().step, AppendFailure::Step::Write);
      EXPECT_EQ(appended.error().error.number, EFBIG);
    }
    EXPECT_EQ(testing::read_text(path), before);
    ASSERT_TRUE(append_line(path, R"({"n":2})"));
  }
}

TEST(ProcessTest, PassesArgumentsVerbatimAndOnlyTheGivenEnvironment) {
  ProcessSpec spec{.argv = {"sh", "-c", "printf '%s|%s' \"$1\" \"$ONLY\"; echo err >&2", "sh", "a b;$(x)"},
                   .environment = {"PATH=/usr/bin:/bin", "ONLY=yes"}};
  auto result = run_process(spec, {.stdin_data = std::nullopt});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->stdout_text, "a b;$(x)|yes");
  EXPECT_EQ(result->stderr_text, "err\n");
  EXPECT_EQ(result->exit_code, 0);
}

// A descriptor handed to the child reaches it as descriptor 3, whatever its number here; a child
// that is not handed it does not get it.
TEST(ProcessTest, AHandedDescriptorIsTheChildsThirdAndNoOtherChildGetsIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "handed", 6), 6);
  ::close(ends[1]);
  ProcessSpec spec{.argv = {"sh", "-c", "cat <&3 2>/dev/null"}, .environment = {"PATH=/usr/bin:/bin"}};
  auto plain = run_process(spec, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->stdout_text.find("handed"), std::string::npos) << "the pipe reached a child not handed it";
  spec.inherited_fd = ends[0];
  auto handed = run_process(spec, {});
  ASSERT_TRUE(handed) << handed.error().display();
  EXPECT_EQ(handed->stdout_text, "handed");
  ::close(ends[0]);
}

// A descriptor something in this process left inheritable (no close-on-exec: a library's
// socket, a lock its own parent held) reaches no child, handed one or not: a child gets its
// standard streams and the descriptor it is handed, nothing else.
TEST(ProcessTest, ADescriptorLeftInheritableHereReachesNoChild) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // both ends inheritable, as a careless library leaves them
  int handed[2];
  ASSERT_EQ(::pipe2(handed, O_CLOEXEC), 0);
  const std::string leaked = std::to_string(ends[1]);
  for (int handed_fd : {-1, handed[0]}) {
    ProcessSpec spec{.argv = {"sh", "-c", "ls /proc/self/fd"}, .environment = {"PATH=/usr/bin:/bin"},
                     .inherited_fd = handed_fd};
    auto listed = run_process(spec, {});
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::string> fds;
    std::istringstream lines(listed->stdout_text);
    for (std::string line; std::getline(lines, line);) fds.push_back(line);
    // `ls` lists its own descriptor of /proc/self/fd too, one past the ones it was given.
    const std::vector<std::string> given =
        handed_fd < 0 ? std::vector<std::string>{"0", "1", "2"} : std::vector<std::string>{"0", "1", "2", "3"};
    ASSERT_GE(fds.size(), given.size()) << listed->stdout_text;
    EXPECT_EQ(std::vector<std::string>(fds.begin(), fds.begin() + given.size()), given) << listed->stdout_text;
    EXPECT_LE(fds.size(), given.size() + 1) << listed->stdout_text;
    EXPECT_EQ(std::find(fds.begin(), fds.end(), leaked), fds.end()) << "descriptor " << leaked << " reached the child";
  }
  for (int fd : {ends[0], ends[1], handed[0], handed[1]}) ::close(fd);
}

TEST(ProcessTest, FeedsStandardInput) {
  ProcessSpec spec{.argv = {"cat"}, .environment = {"PATH=/usr/bin:/bin"}};
  std::string big(300000, 'x');
  auto result = run_process(spec, {.stdin_data = big});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stdout_text.size(), big.size());
}

TEST(ProcessTest, ChildThatExitsWithoutReadingItsInputIsHarmless) {
  // More than a pipe holds: the writer meets a pipe whose reader is gone, which must not
  // raise SIGPIPE in the engine.
  ProcessSpec spec{.argv = {"sh", "-c", "exit 3"}, .environment = {"PATH=/usr/bin:/bin"}};
  auto result = run_process(spec, {.stdin_data = std::string(4 * 1024 * 1024, 'x')});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 3);
}

TEST(ProcessTest, TimeoutKillsTheWholeGroup) {
  testing::TempDir dir;
  auto marker = dir / "grandchild-survived";
  ProcessSpec spec{.argv = {"sh", "-c", "(sleep 1; touch \"$1\") & sleep 30", "sh", marker.string()},
                   .environment = {"PATH=/usr/bin:/bin"}};
  auto start = std::chrono::steady_clock::now();
  auto result = run_process(spec, {.timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessTest, MissingProgramIsAnIoError) {
  auto result = run_process({.argv = {"definitely-not-a-program"}, .environment = {"PATH=/usr/bin"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "IO error: spawn definitely-not-a-program: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::platform
