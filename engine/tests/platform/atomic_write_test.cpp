// Whole-file replacement: the temporary file's name, the modes, which step a failure names,
// and what a failure leaves behind; replacement by exchange with a spare, and its readers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/safe_open.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Restores the process umask when the test ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  const std::string hex(32, 'a');
  struct Case {
    const char* target;
    TemporaryName naming;
    std::string temporary;
  };
  const std::vector<Case> cases = {
      {"/d/semantic_facts.json", TemporaryName::ReplaceExtension, "/d/semantic_facts.tmp." + hex},
      {"/d/ledger", TemporaryName::ReplaceExtension, "/d/ledger.tmp." + hex},
      {"/d/.state", TemporaryName::ReplaceExtension, "/d/.state.tmp." + hex},
      {"/d/name.", TemporaryName::ReplaceExtension, "/d/name.tmp." + hex},
      {"/d/a.b.c", TemporaryName::ReplaceExtension, "/d/a.b.tmp." + hex},
      {"bare.json", TemporaryName::ReplaceExtension, "bare.tmp." + hex},
      {"/d/patterns.json", TemporaryName::AfterName, "/d/patterns.json.tmp." + hex},
      {"/d/attachments/notes.txt", TemporaryName::Hidden, "/d/attachments/.tmp." + hex},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_path_for(c.target, hex, c.naming), fs::path(c.temporary)) << c.target;
  }
}

TEST(AtomicWrite, ReplacesOrCreatesAndLeavesOnlyTheTarget) {
  testing::TempDir dir;
  for (const std::string& bytes : std::vector<std::string>{"", "new", std::string(300000, 'x')}) {
    ASSERT_TRUE(write_file_atomic(dir / "ledger", bytes));
    EXPECT_EQ(testing::read_text(dir / "ledger"), bytes);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

TEST(AtomicWrite, NewFileModeIsTheDefaultLessUmaskOrExactlyTheOneGiven) {
  testing::TempDir dir;
  ScopedUmask mask(027);
  testing::write_text(dir / "a.json", "old");
  ::chmod((dir / "a.json").c_str(), 0600);
  ASSERT_TRUE(write_file_atomic(dir / "a.json", "new"));
  EXPECT_EQ(mode_of(dir / "a.json"), 0640u);  // the replaced file's mode does not carry over
  ScopedUmask strict(077);
  ASSERT_TRUE(write_file_atomic(dir / "key.json", "k", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir / "key.json"), 0600u);
  ASSERT_TRUE(write_file_atomic(dir / "tool", "t", {.mode = 0755}));
  EXPECT_EQ(mode_of(dir / "tool"), 0755u);
}

TEST(AtomicWrite, FailuresNameTheStepAndRemoveTheTemporary) {
  testing::TempDir dir;
  auto missing = write_file_atomic(dir / "missing" / "x.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("IO error: write " + (dir / "missing").string() + "/x.tmp."))
      << missing.error().display();
  EXPECT_TRUE(missing.error().display().ends_with("(os error 2)"));
  EXPECT_TRUE(missing.error().is(EngineError::Cause::NotFound));
  EXPECT_EQ(entries(dir.path()), 0u);

  fs::create_directories(dir / "target.json" / "inside");
  auto onto_directory = write_file_atomic(dir / "target.json", "x");
  ASSERT_FALSE(onto_directory);
  EXPECT_TRUE(onto_directory.error().display().starts_with("IO error: commit " + (dir / "target.json").string() + ": "))
      << onto_directory.error().display();
  EXPECT_EQ(entries(dir.path()), 1u);

  auto nul = write_file_atomic(dir / std::string("a\0b", 3), "x");
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().display().ends_with(": file name contained an unexpected NUL byte")) << nul.error().display();
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// Many files replaced together: each holds its new bytes with the mode asked for, and no
// temporary file is left behind, however many flush threads share the work.
TEST(AtomicWrite, SeveralFilesAreReplacedTogether) {
  testing::TempDir dir;
  ScopedUmask mask(022);
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
    std::vector<std::string> bytes;
    std::vector<FileToWrite> files;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(std::string(i * 997 % 5000, static_cast<char>('a' + i % 26)));
    for (std::size_t i = 0; i < count; ++i) files.push_back({dir / ("f" + std::to_string(i) + ".md"), bytes[i]});
    testing::write_text(dir / "f0.md", "old");
    ASSERT_TRUE(write_files_atomic(files, {.mode = 0600, .temporary = TemporaryName::AfterName}));
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(testing::read_text(files[i].path), bytes[i]) << i;
      EXPECT_EQ(mode_of(files[i].path), 0600u) << i;
    }
    EXPECT_EQ(entries(dir.path()), count);  // the counts grow, so every file is one of these
  }
  EXPECT_TRUE(write_files_atomic({}));
}

// A batch large enough to be flushed by one sync of its file system: every target, old or new,
// holds exactly its new bytes (nothing of a longer old content is left), with the mode asked
// for and no temporary beside it; so does a batch whose folders lie on two file systems (the
// system temporary folder and /dev/shm where there is one), which is flushed file by file.
TEST(AtomicWrite, LargeBatchesReplaceEveryFileWhole) {
  testing::TempDir dir;
  const bool has_shm = fs::is_directory("/dev/shm");
  std::optional<testing::TempDir> other;
  if (has_shm) other.emplace(fs::path("/dev/shm"));
  struct Case {
    const char* what;
    std::vector<fs::path> folders;
  };
  std::vector<Case> cases = {{"one folder", {dir / "one"}}, {"two folders", {dir / "a", dir / "b"}}};
  if (has_shm) cases.push_back({"two file systems", {dir / "disk", other->path()}});
  for (const Case& c : cases) {
    for (const auto& folder : c.folders) fs::create_directories(folder);
    constexpr std::size_t kFiles = 300;
    std::vector<std::string> bytes;
    std::vector<FileToWrite> files;
    for (std::size_t i = 0; i < kFiles; ++i) bytes.push_back(std::to_string(i) + std::string(i % 7, 'n'));
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path path = c.folders[i % c.folders.size()] / ("f" + std::to_string(i) + ".md");
      if (i % 2 == 0) testing::write_text(path, std::string(10000, 'o'));
      files.push_back({path, bytes[i]});
    }
    ASSERT_TRUE(write_files_atomic(files, {.mode = 0600, .temporary = TemporaryName::AfterName})) << c.what;
    for (std::size_t i = 0; i < kFiles; ++i) {
      EXPECT_EQ(testing::read_text(files[i].path), bytes[i]) << c.what << " " << i;
      EXPECT_EQ(mode_of(files[i].path), 0600u) << c.what << " " << i;
    }
    std::size_t total = 0;
    for (const auto& folder : c.folders) total += entries(folder);
    EXPECT_EQ(total, kFiles) << c.what;
  }
}

// In a large batch, a file that cannot be written is named and leaves every target as it was.
TEST(AtomicWrite, LargeBatchStopsAtAFileItCannotWrite) {
  testing::TempDir dir;
  std::vector<FileToWrite> files;
  for (int i = 0; i < 200; ++i) {
    const fs::path path = dir / ("f" + std::to_string(i));
    testing::write_text(path, "old");
    files.push_back({path, "new"});
  }
  files[150].path = dir / std::string("bad\0name", 8);
  auto written = write_files_atomic(files);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().display().ends_with(": file name contained an unexpected NUL byte"))
      << written.error().display();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(testing::read_text(dir / ("f" + std::to_string(i))), "old") << i;
  EXPECT_EQ(entries(dir.path()), 200u);  // no temporary is left
}

std::size_t open_descriptors() { return entries("/proc/self/fd"); }

// The files a replacement of many let go of are all closed soon after it returns, however
// many replacements run: none is kept open for good.
TEST(AtomicWrite, ReplacedFilesAreAllLetGoOf) {
  testing::TempDir dir;
  std::vector<std::string> names;
  std::vector<FileToWrite> files;
  for (int i = 0; i < 50; ++i) names.push_back("f" + std::to_string(i));
  for (const std::string& name : names) files.push_back({dir / name, name});
  ASSERT_TRUE(write_files_atomic(files));
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 4; ++round) ASSERT_TRUE(write_files_atomic(files));
  for (int wait = 0; wait < 500 && open_descriptors() > before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(open_descriptors(), before);
  for (const std::string& name : names) EXPECT_EQ(testing::read_text(dir / name), name);
}

// A commit that replaces a large file lets go of the old one soon after it returns, as a
// batch does, and a small one's at once: the targets hold their new bytes and no descriptor is
// kept open.
TEST(AtomicWrite, ReplacedLargeFileIsLetGoOf) {
  testing::TempDir dir;
  const std::size_t before = open_descriptors();
  for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
    for (char fill : {'a', 'b', 'c'}) {
      const std::string bytes(size, fill);
      ASSERT_TRUE(try_write_file_synced(dir / "index.json.tmp", bytes));
      ASSERT_TRUE(try_commit_file(dir / "index.json.tmp", dir / "index.json"));
      EXPECT_EQ(testing::read_text(dir / "index.json"), bytes) << size;
    }
  }
  for (int wait = 0; wait < 500 && open_descriptors() > before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(open_descriptors(), before);
  EXPECT_EQ(entries(dir.path()), 1u);
}

// One temporary file that cannot be written leaves every target as it was; a rename that
// fails leaves the files before it replaced and those after it as they were.
TEST(AtomicWrite, SeveralFilesStopAtTheFirstFailure) {
  testing::TempDir dir;
  testing::write_text(dir / "a", "old a");
  testing::write_text(dir / "c", "old c");
  std::vector<FileToWrite> files = {{dir / "a", "new a"}, {dir / "missing" / "b", "new b"}, {dir / "c", "new c"}};
  auto written = write_files_atomic(files);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().display().starts_with("IO error: write " + (dir / "missing").string() + "/b.tmp."))
      << written.error().display();
  EXPECT_EQ(testing::read_text(dir / "a"), "old a");
  EXPECT_EQ(testing::read_text(dir / "c"), "old c");
  EXPECT_EQ(entries(dir.path()), 2u);

  fs::create_directories(dir / "b" / "inside");
  files[1].path = dir / "b";
  auto committed = write_files_atomic(files);
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().display().starts_with("IO error: commit " + (dir / "b").string() + ": "))
      << committed.error().display();
  EXPECT_EQ(testing::read_text(dir / "a"), "new a");
  EXPECT_EQ(testing::read_text(dir / "c"), "old c");
  EXPECT_EQ(entries(dir.path()), 3u);
}

TEST(AtomicWrite, CommitNamesTheTarget) {
  testing::TempDir dir;
  auto committed = commit_file(dir / "gone.tmp", dir / "plugins.json");
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().display().starts_with("IO error: commit " + (dir / "plugins.json").string() + ": "));
}

TEST(AtomicWrite, StepFormsReportTheSystemError) {
  testing::TempDir dir;
  auto committed = try_commit_file(dir / "gone.tmp", dir / "mission.json");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().number, ENOENT);
  auto written = try_write_file_synced(dir / "missing" / "mission.json.tmp", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().number, ENOENT);
  ASSERT_TRUE(try_write_file_synced(dir / "mission.json.tmp", "x"));
  ASSERT_TRUE(try_commit_file(dir / "mission.json.tmp", dir / "mission.json"));
  EXPECT_EQ(testing::read_text(dir / "mission.json"), "x");
  EXPECT_FALSE(fs::exists(dir / "mission.json.tmp"));
}

TEST(AtomicWrite, BareFileNameWritesInTheCurrentDirectory) {
  testing::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto written = write_file_atomic("bare.json", "x");
  fs::current_path(before);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(testing::read_text(dir / "bare.json"), "x");
}

// With the random source fixed, the next temporary name is known: a link planted there is
// refused, not followed, and is left alone.
TEST(AtomicWrite, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
  testing::TempDir dir;
  ScopedSeams fixed({.fill_random = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0x11); }});
  std::string hex = uuid_v4();
  std::erase(hex, '-');
  testing::write_text(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", temporary_path_for(dir / "state.json", hex));
  auto written = write_file_atomic(dir / "state.json", "attack");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().display().starts_with("IO error: write " + temporary_path_for(dir / "state.json", hex).string()));
  EXPECT_EQ(testing::read_text(dir / "victim"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "state.json"));
}

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

constexpr AtomicWriteOptions kThroughSpare{.mode = 0640, .swap_with_spare = true};

TEST(AtomicWrite, SpareIsHiddenAndNamedAfterTheTarget) {
  EXPECT_EQ(spare_path_for("/d/meta.json"), fs::path("/d/.meta.json.spare"));
  EXPECT_EQ(spare_path_for("episodes.jsonl"), fs::path(".episodes.jsonl.spare"));
}

// Through each entry point: the first write (no target yet) renames the spare onto the target
// and leaves nothing else; from the second on the target and its spare are the same two inodes,
// swapped at each write. The target always holds the newest bytes (a shorter one keeps nothing
// of a longer one before it), and both files keep exactly the mode asked for, whatever the
// umask and whatever mode the spare was created with.
TEST(AtomicWrite, ReplacementsThroughASpareTakeTurnsBetweenTwoInodes) {
  testing::TempDir dir;
  ScopedUmask mask(077);
  using Write = std::function<bool(const fs::path&, std::string_view)>;
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  struct Case {
    const char* what;
    Write write;
  };
  const std::vector<Case> cases = {
      {"write_file_atomic", [](const fs::path& p, std::string_view b) { return bool(write_file_atomic(p, b, kThroughSpare)); }},
      {"replace_file", [](const fs::path& p, std::string_view b) { return bool(replace_file(p, b, kThroughSpare)); }},
      {"replace_file_at", [&](const fs::path& p, std::string_view b) {
         return bool(replace_file_at(dir_fd, p.filename().string(), b, kThroughSpare));
       }},
  };
  const std::vector<std::string> contents = {"first", std::string(70000, 'x'), "short", "", std::string(5000, 'y'), "z"};
  for (const Case& c : cases) {
    const fs::path target = dir / (std::string(c.what) + ".json");
    const fs::path spare = spare_path_for(target);
    std::set<ino_t> inodes;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const ino_t target_before = stat_of(target).st_ino;
      ASSERT_TRUE(c.write(target, contents[i])) << c.what << " " << i;
      EXPECT_EQ(testing::read_text(target), contents[i]) << c.what << " " << i;
      EXPECT_EQ(mode_of(target), 0640u) << c.what << " " << i;
      if (i == 0) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(spare))) << c.what;
        continue;
      }
      EXPECT_EQ(stat_of(spare).st_ino, target_before) << c.what << " " << i;  // the old target is the spare
      EXPECT_EQ(mode_of(spare), 0640u) << c.what << " " << i;
      if (i == 1) inodes = {stat_of(target).st_ino, stat_of(spare).st_ino};
      EXPECT_EQ((std::set<ino_t>{stat_of(target).st_ino, stat_of(spare).st_ino}), inodes) << c.what << " " << i;
    }
  }
  ::close(dir_fd);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".replace_file.json.spare", ".replace_file_at.json.spare",
                                                            ".write_file_atomic.json.spare", "replace_file.json",
                                                            "replace_file_at.json", "write_file_atomic.json"}));
}

// Through a spare, failures read as without it and leave nothing behind: a missing folder
// fails the write of the temporary file, and a directory at the target is never exchanged
// away but fails the commit.
TEST(AtomicWrite, FailuresThroughASpareReadAsWithoutIt) {
  testing::TempDir dir;
  fs::create_directories(dir / "target.json" / "inside");
  struct Case {
    fs::path target;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {dir / "missing" / "x.json", "IO error: write " + (dir / "missing").string() + "/x.tmp."},
      {dir / "target.json", "IO error: commit " + (dir / "target.json").string() + ": "},
  };
  for (const Case& c : cases) {
    auto written = write_file_atomic(c.target, "x", kThroughSpare);
    ASSERT_FALSE(written) << c.target;
    EXPECT_TRUE(written.error().display().starts_with(c.error_start)) << written.error().display();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.json"});
  EXPECT_TRUE(fs::is_directory(dir / "target.json" / "inside"));
}

// A spare that is not a regular file of this user with no other link is never written
// through: whatever it leads to is unchanged, and the target still gets its new bytes (through
// a temporary file, none of which is left behind).
TEST(AtomicWrite, ASpareThatIsNotAPlainFileOfItsOwnIsNeverWrittenThrough) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const fs::path& spare, const fs::path& other)> plant;
  };
  std::vector<Case> cases = {
      {"symbolic link", [](const fs::path& spare, const fs::path& other) { fs::create_symlink(other, spare); }},
      {"hard link", [](const fs::path& spare, const fs::path& other) { fs::create_hard_link(other, spare); }},
      {"directory", [](const fs::path& spare, const fs::path&) { fs::create_directories(spare / "inside"); }},
  };
  // Only a privileged test can give a file away.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file", [](const fs::path& spare, const fs::path& other) {
                       fs::copy_file(other, spare);
                       ASSERT_EQ(::chown(spare.c_str(), 4242, 4242), 0);
                     }});
  }
  for (const Case& c : cases) {
    testing::TempDir case_dir(dir.path());
    const fs::path target = case_dir / "meta.json";
    const fs::path other = case_dir / "other";
    testing::write_text(other, "untouched");
    testing::write_text(target, "old");
    c.plant(spare_path_for(target), other);
    for (const char* bytes : {"new", "newer"}) {
      ASSERT_TRUE(write_file_atomic(target, bytes, kThroughSpare)) << c.what;
      EXPECT_EQ(testing::read_text(target), bytes) << c.what;
      EXPECT_EQ(testing::read_text(other), "untouched") << c.what;
      const struct stat info = stat_of(target);
      EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid()) << c.what;
      for (const std::string& name : names_in(case_dir.path())) {
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << c.what << ": " << name;
      }
    }
  }
}

// Holds a lock on a spare until `release` (or the end of the object) lets go of it.
struct SpareHolder {
  std::function<void()> release;
  std::string skipped;  // why the lock could not be taken here
};

// A lock of this process on its own open of the spare, as a reader holds it.
SpareHolder hold_here(const fs::path& spare) {
  auto fd = std::make_shared<UniqueFd>(::open(spare.c_str(), O_RDONLY | O_CLOEXEC));
  if (!*fd || ::flock(fd->get(), LOCK_SH) != 0) return {{}, "cannot lock the spare"};
  return {[fd] { *fd = UniqueFd(); }, {}};
}

// Another user (as root, through setpriv) makes the spare in the folder it may write to and
// holds a shared lock on it until its standard input closes.
SpareHolder hold_as_another_user(const fs::path& spare) {
  if (::geteuid() != 0) return {{}, "acting as another user needs root here"};
  const fs::path folder = spare.parent_path();
  if (::chmod(folder.parent_path().c_str(), 0711) != 0 || ::chmod(folder.c_str(), 0777) != 0) {
    return {{}, "cannot open the test folder to another user"};
  }
  ProcessSpec spec;
  spec.argv = {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "/usr/bin/python3", "-c",
               "import fcntl, os, sys\n"
               "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)\n"
               "fcntl.flock(fd, fcntl.LOCK_SH)\n"
               "print('held', flush=True)\n"
               "sys.stdin.read()\n",
               spare.string()};
  spec.environment = {"PATH=/usr/bin:/bin"};
  auto started = ChildProcess::spawn(spec);
  if (!started) return {{}, started.error().display()};
  auto child = std::make_shared<ChildProcess>(std::move(*started));
  std::string said(5, '\0');
  if (::read(child->stdout_fd(), said.data(), said.size()) != 5 || said != "held\n") {
    return {{}, "another user cannot reach the test folder here"};
  }
  return {[child] { child->kill_group(); }, {}};
}

// A spare somebody holds a lock on is never waited for, as whoever holds it may hold it for
// ever: the replacement goes through a temporary file and the spare is left as it was. Held
// by a reader of this process, and made and held by another user who may write to the folder.
TEST(AtomicWrite, ASpareSomebodyHoldsNeverKeepsTheWriterWaiting) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    bool spare_of_ours;
    std::function<SpareHolder(const fs::path& spare)> hold;
  };
  const std::vector<Case> cases = {
      {"a reader of this process", true, hold_here},
      {"another user", false, hold_as_another_user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir case_dir(dir.path());
    const fs::path target = case_dir / "meta.json";
    const fs::path spare = spare_path_for(target);
    testing::write_text(target, "old");
    if (c.spare_of_ours) {
      ASSERT_TRUE(write_file_atomic(target, "older", kThroughSpare));
      ASSERT_TRUE(write_file_atomic(target, "old", kThroughSpare));
    }
    SpareHolder holder = c.hold(spare);
    // Only the last row can be out of reach: the rows before it have run.
    if (!holder.release) GTEST_SKIP() << c.what << ": " << holder.skipped;
    const struct stat before = stat_of(spare);
    const std::string held_content = testing::read_text(spare);
    auto writing = std::async(std::launch::async, [&] { return bool(write_file_atomic(target, "new", kThroughSpare)); });
    const bool waited = writing.wait_for(testing::kGenerousLimit) != std::future_status::ready;
    if (waited) holder.release();
    EXPECT_FALSE(waited) << "the writer waited for the spare's lock";
    EXPECT_TRUE(writing.get());
    EXPECT_EQ(testing::read_text(target), "new");
    EXPECT_EQ(stat_of(spare).st_ino, before.st_ino);
    EXPECT_EQ(testing::read_text(spare), held_content);
    for (const std::string& name : names_in(case_dir.path())) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    holder.release();
  }
}

// Readers that take the shared lock never see a spare half rewritten: two writers replace one
// file with contents of different sizes, as fast as they can, and every locked read gives one
// whole content. Read unlocked, an inode a reader opened can become the spare and be rewritten
// under it, and reads come out torn. In memory where there is a file system there (no flush
// slows the writers), and for as many reads as it takes both writers to replace the file many
// times.
TEST(AtomicWrite, LockedReadsOfAFileReplacedThroughASpareAreWhole) {
  std::optional<testing::TempDir> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace(fs::path("/dev/shm"));
  testing::TempDir on_disk;
  const fs::path path = (in_memory ? in_memory->path() : on_disk.path()) / "episodes.jsonl";
  const std::vector<std::string> contents = {std::string(3000, 's'), std::string(1 << 20, 'L')};
  const AtomicWriteOptions options{.mode = 0600, .directory_flush = false, .swap_with_spare = true};
  ASSERT_TRUE(replace_file(path, contents[0], options));
  std::atomic<bool> done{false};
  std::vector<std::atomic<int>> writes(contents.size());
  std::vector<std::jthread> writers;
  for (std::size_t w = 0; w < contents.size(); ++w) {
    writers.emplace_back([&, w] {
      for (; !done.load(); ++writes[w]) EXPECT_TRUE(replace_file(path, contents[w], options));
    });
  }
  constexpr int kReads = 2000;
  constexpr int kWritesEach = 500;
  int reads = 0;
  int torn = 0;
  auto writing = [&] { return writes[0].load() < kWritesEach || writes[1].load() < kWritesEach; };
  for (; reads < kReads || writing(); ++reads) {
    auto text = read_whole_file(path, ReadLock::Shared);
    ASSERT_TRUE(text && *text);
    if (**text != contents[0] && **text != contents[1]) ++torn;
  }
  done = true;
  writers.clear();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace corvane::platform
