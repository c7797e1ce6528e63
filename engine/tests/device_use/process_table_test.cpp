/*
 * Checks the process listing twice: on a planted directory laid out like /proc, and on the real
 * table. The planted tree covers names, command lines and times that are missing, blank, malformed
 * or out of range, with exact expectations for each. The real table keeps changing, so that test
 * relies on two children of its own and compares other names only where two listings around a run
 * of ps agree.
 */
#include "device_use/process_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "device_use/portable_cua_driver.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::device_use {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_seconds;

struct PlantedEntry {
  std::string name;
  // An unset value means the file is not created at all, which differs from a file that exists and
  // is empty.
  std::optional<std::string> comm, cmdline;
  std::int64_t mtime = 1700000000;
};

void plant(const testing::TempDir& root, const PlantedEntry& entry) {
  const fs::path dir = root / entry.name;
  fs::create_directories(dir);
  if (entry.comm) testing::write_text(dir / "comm", *entry.comm);
  if (entry.cmdline) testing::write_text(dir / "cmdline", *entry.cmdline);
  // The times are set last, because creating files inside the directory would move its
  // modification time again. The listing takes a process's start from that time; the first element
  // is the access time and the second the modification time.
  const timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
  ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

TEST(ProcessTable, ReadsNamesCommandLinesAndTimesWithTheirFallbacks) {
  testing::TempDir root;
  using namespace std::string_literals;
  // The s suffix keeps the null bytes that separate arguments; without it each string would end at
  // the first one. The entries are planted out of order, with "10" ahead of "9", so that the
  // result shows sorting by number and not by text. "4294967296" is one more than 32 bits can
  // hold, and like "-3" and the names that are not numbers it must be left out.
  const std::vector<PlantedEntry> entries = {
      {"10", "bash\n", "/bin/bash\0-l\0"s},
      {"9", "  \n", "x\xff\0y"s},
      {"8", "", std::nullopt},
      {"7", "\xff\xfe", ""},
      {"6", std::nullopt, "  padded \0\0"s},
      {"5", "old", "old", -10},
      {"self", "me", "me"},
      {"abc", "x", "x"},
      {"4294967296", "too-big", "x"},
      {"-3", "neg", "x"},
  };
  for (const auto& entry : entries) plant(root, entry);
  const auto listed = list_processes_under(root.path());
  ASSERT_TRUE(listed) << listed.error().display();
  const sys_seconds when{std::chrono::seconds(1700000000)};
  // A name that is missing, blank or not valid UTF-8 falls back to "pid-" and the number. A
  // command line is treated more gently: null bytes become spaces, the ends are trimmed and a bad
  // byte is replaced, so "x", 0xFF, null, "y" keeps its two words. A time before 1970, the -10 of
  // process 5, gives no start time.
  EXPECT_EQ(*listed, (std::vector<ProcessInfo>{
                         {5, "old", "old", std::nullopt},
                         {6, "pid-6", "padded", when},
                         {7, "pid-7", std::nullopt, when},
                         {8, "pid-8", std::nullopt, when},
                         {9, "pid-9", "x\xEF\xBF\xBD y", when},
                         {10, "bash", "/bin/bash -l", when},
                     }));
  EXPECT_EQ(list_processes_under(root / "none").error().display(),
            "IO error: read " + (root / "none").string() + ": No such file or directory (os error 2)");
}

// The driver over the real process table: the test's own child with its command line, a
// zombie without one, and the same names as `ps` gives for processes that kept theirs.
TEST(ProcessTable, DriverSeesTheRealTableAsPsDoes) {
  auto child = platform::ChildProcess::spawn({.argv = {"/bin/sleep", "30"}, .environment = {}});
  ASSERT_TRUE(child);
  auto zombie = platform::ChildProcess::spawn({.argv = {"/bin/true"}, .environment = {}});
  ASSERT_TRUE(zombie);
  // Waits until the second child has ended, so that the first listing finds it without a command
  // line.
  ASSERT_TRUE(testing::eventually([&] { return zombie->has_exited(); }));

  const PortableCuaDriver driver;
  const auto first = driver.list_processes();
  ASSERT_TRUE(first) << first.error().display();
  auto ps = platform::run_process({.argv = {"ps", "-e", "-o", "pid=,comm="}, .environment = {"PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(ps);
  // Taken after ps, so that the two listings enclose it and a name that changed in between can be
  // noticed.
  const auto second = driver.list_processes();
  ASSERT_TRUE(second);

  // The pointers lead into the first listing, which must stay unchanged while the map is in use.
  std::map<std::uint32_t, const ProcessInfo*> by_pid;
  for (const auto& process : *first) by_pid[process.pid] = &process;
  // Has to come before the lookups below, since indexing a map with a missing pid adds a null
  // entry and would change its size.
  EXPECT_EQ(by_pid.size(), first->size()) << "one entry per process";
  EXPECT_TRUE(std::is_sorted(first->begin(), first->end(), [](auto& a, auto& b) { return a.pid < b.pid; }));

  const auto* sleeper = by_pid[static_cast<std::uint32_t>(child->pid())];
  ASSERT_NE(sleeper, nullptr);
  EXPECT_EQ(sleeper->name, "sleep");
  EXPECT_EQ(sleeper->cmdline, "/bin/sleep 30");
  ASSERT_TRUE(sleeper->started);
  // The distance is taken in both directions, as the start may be rounded or lie slightly off the
  // current clock.
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *sleeper->started), std::chrono::minutes(5));
  const auto* dead = by_pid[static_cast<std::uint32_t>(zombie->pid())];
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->cmdline, std::nullopt);
  ASSERT_NE(by_pid[static_cast<std::uint32_t>(::getpid())], nullptr);

  std::map<std::uint32_t, std::string> later;
  for (const auto& process : *second) later[process.pid] = process.name;
  std::istringstream lines(ps->stdout_text);
  std::string line;
  size_t compared = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint32_t pid = 0;
    std::string name;
    // The padding before the pid is skipped, then the rest of the line is taken whole, because a
    // process name may contain spaces. Lines without both parts are passed over.
    if (!(fields >> pid) || !std::getline(fields >> std::ws, name)) continue;
    auto before = by_pid.find(pid);
    auto after = later.find(pid);
    // A process that changed its name (an exec) between the listings is not compared, nor a
    // kernel thread (no command line), whose worker names change as it takes up other work.
    if (before == by_pid.end() || after == later.end() || before->second->name != after->second ||
        !before->second->cmdline) {
      continue;
    }
    EXPECT_EQ(before->second->name, name) << pid;
    ++compared;
  }
  // Guards against a loop that skipped every line and so proved nothing.
  EXPECT_GE(compared, 2u);
}

}  // namespace
}  // namespace corvane::device_use
