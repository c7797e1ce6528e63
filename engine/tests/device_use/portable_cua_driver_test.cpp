/*
 * Exercises the driver that has no real screen or input: it reports a fixed display, refuses
 * screen and input calls, and does real work on files and programs. The file tests point HOME at a
 * temporary directory, so paths starting with "~/" land there and both the expansion and the
 * result can be checked on disk. The launch tests start real programs and watch their effects from
 * outside, by polling, because launch does not wait for them. HOME and the working directory
 * belong to the whole process, so guards change them for one test at a time.
 */
#include "device_use/portable_cua_driver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::device_use {
namespace {

namespace fs = std::filesystem;

// Runs the test in `directory` and goes back afterwards.
class ScopedWorkingDirectory {
 public:
  // The old directory is stored before the body changes it, so the destructor has a place to
  // return to.
  explicit ScopedWorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~ScopedWorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A call that succeeds against expectation yields "(succeeded)", which shows up as a plain
// mismatch instead of reading an error that is not there.
template <typename T>
std::string display_error(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error().display();
}

TEST(PortableCuaDriver, ReportsOneVirtualDisplayAndNoWindows) {
  const PortableCuaDriver driver;
  // Compared as a vector, so the order counts as well as the members.
  EXPECT_EQ(driver.capabilities(), (std::vector<CuaCapability>{7, 4, 5}));
  const auto topology = driver.list_displays();
  ASSERT_TRUE(topology);
  // One primary display at scale 1 fills the whole desktop, so its bounds and the overall size are
  // both 1920 by 1080.
  EXPECT_EQ(*topology, (DisplayTopology{"primary", {{"primary", {0, 0, 1920, 1080}, 1.0f, true}}, 1920, 1080, 1.0f}));
  const auto windows = driver.list_windows();
  // Having no windows is a successful empty answer, not an error.
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->empty());
}

TEST(PortableCuaDriver, RefusesScreenAndInputAndKeepsTheInterfaceDefaults) {
  const PortableCuaDriver driver;
  const PixelPoint path[] = {{1, 2}, {3, 4}};
  // There are two families of refusal. Most calls give an internal error naming the portable
  // driver, while scroll and drag give the validation error of the interface's defaults. Callers
  // can therefore see different error kinds for input that is equally unavailable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {display_error(driver.screenshot(std::nullopt)), "Internal error: screenshot not available in portable driver"},
      {display_error(driver.screenshot(PixelRect{0, 0, 10, 10})),
       "Internal error: screenshot not available in portable driver"},
      {display_error(driver.focus_window("w1")), "Internal error: focus_window not available in portable driver"},
      {display_error(driver.click(5, 5, MouseButton::Left)), "Internal error: click not available in portable driver"},
      {display_error(driver.double_click(5, 5, MouseButton::Right)),
       "Internal error: double_click not available in portable driver"},
      {display_error(driver.move_mouse(5, 5)), "Internal error: move_mouse not available in portable driver"},
      {display_error(driver.type_text("hello")), "Internal error: type_text not available in portable driver"},
      {display_error(driver.press_chord({{"ctrl"}, "c"})), "Internal error: press_chord not available in portable driver"},
      {display_error(driver.clipboard_read()), "Internal error: clipboard_read not available in portable driver"},
      {display_error(driver.clipboard_write("x")), "Internal error: clipboard_write not available in portable driver"},
      {display_error(driver.scroll(5, 5, 0, 3)), "Validation error: scroll not available in this driver"},
      {display_error(driver.drag(path)), "Validation error: drag not available in this driver"},
  };
  for (const auto& [seen, expected] : cases) EXPECT_EQ(seen, expected);
}

TEST(PortableCuaDriver, HomePathsExpandOnlyALeadingTildeSlash) {
  testing::TempDir home;
  ScopedEnv variable("HOME", home.path().string());
  struct Case {
    std::string path;
    std::string expanded;
  };
  // Only the two characters "~/" at the very start are replaced, and the slash is kept, so "~/"
  // becomes the home path with a slash at its end. A lone "~", another user's "~root/x" and a
  // tilde further in are ordinary names.
  for (const auto& c : std::vector<Case>{{"~/notes/a.txt", (home / "notes/a.txt").string()},
                                         {"~/", home.path().string() + "/"},
                                         {"~", "~"},
                                         {"~root/x", "~root/x"},
                                         {"a/~/b", "a/~/b"},
                                         {"", ""},
                                         {"/etc/hosts", "/etc/hosts"}}) {
    EXPECT_EQ(expand_home_path(c.path), c.expanded) << c.path;
  }
}

TEST(PortableCuaDriver, WithoutHomeThePasswordEntryServesAndWithoutEitherTheTildeStays) {
  testing::TempDir entry;
  ScopedEnv variable("HOME", std::nullopt);
  {
    config::ScopedPasswordHome password(entry.path().string());
    EXPECT_EQ(expand_home_path("~/x"), (entry / "x").string());
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(expand_home_path("~/x"), (entry / "x").string());
  }
  // With neither source left, the path comes back unchanged instead of failing or losing its
  // tilde.
  config::ScopedPasswordHome none(std::nullopt);
  EXPECT_EQ(expand_home_path("~/x"), "~/x");
}

TEST(PortableCuaDriver, WritesUnderHomeCreatingDirectoriesAndReadsBack) {
  testing::TempDir home;
  ScopedEnv variable("HOME", home.path().string());
  const PortableCuaDriver driver;
  // The missing directories "deep" and "er" are created on the way. The result is the number of
  // bytes written: five letters and a newline make 6.
  const auto written = driver.fs_write("~/deep/er/note.txt", "hello\n");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, 6u);
  // Read once without the driver, so that a write and a read sharing the same wrong path could not
  // pass unnoticed.
  EXPECT_EQ(testing::read_text(home / "deep/er/note.txt"), "hello\n");
  EXPECT_EQ(driver.fs_read("~/deep/er/note.txt"), std::string("hello\n"));
  // A second write truncates.
  ASSERT_TRUE(driver.fs_write("~/deep/er/note.txt", "x"));
  EXPECT_EQ(driver.fs_read("~/deep/er/note.txt"), std::string("x"));
}

TEST(PortableCuaDriver, BareNamesAndLoneTildesAreTheWorkingDirectorysFiles) {
  testing::TempDir home, work;
  ScopedEnv variable("HOME", home.path().string());
  // Declared after the temporary directories, so it is destroyed first and the process has left
  // "work" before that directory goes away.
  ScopedWorkingDirectory here(work.path());
  const PortableCuaDriver driver;
  // The explicit length keeps the null byte and what follows it. Built from the bare literal, the
  // view would end after "a" and the count would be 1, not 3. The name has no directory part, so
  // there is none to create.
  EXPECT_EQ(driver.fs_write("bare.txt", std::string_view("a\0b", 3)), 3u);
  EXPECT_EQ(driver.fs_write("~", "tilde"), 5u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work.path())) names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no set order, so they are sorted before the comparison.
  // In byte order "~" comes after the letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bare.txt", "~"}));
  EXPECT_EQ(driver.fs_read("bare.txt"), std::string("a\0b", 3));
  EXPECT_EQ(driver.fs_read("~"), std::string("tilde"));
  // Proves that the lone tilde was not taken for the home directory.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(PortableCuaDriver, FileFailuresNameTheExpandedPath) {
  testing::TempDir home;
  ScopedEnv variable("HOME", home.path().string());
  // An ordinary file that later paths treat as a directory, which is what brings about the "Not a
  // directory" errors.
  testing::write_text(home / "plain", "x");
  const PortableCuaDriver driver;
  const std::string root = home.path().string();
  EXPECT_EQ(display_error(driver.fs_read("~/missing")),
            "IO error: fs_read " + root + "/missing: No such file or directory (os error 2)");
  // This path is not expanded, so it is looked up below the working directory and the message
  // shows it as given.
  EXPECT_EQ(display_error(driver.fs_read("~root/x")), "IO error: fs_read ~root/x: No such file or directory (os error 2)");
  // Making the parent directories fails before the file is opened, so the message says mkdir and
  // names the parent, not the file.
  EXPECT_EQ(display_error(driver.fs_write("~/plain/below/x", "y")),
            "IO error: mkdir " + root + "/plain/below: Not a directory (os error 20)");
  // Here the parent exists and the path itself is the directory, so the failure comes from the
  // write and keeps the trailing slash.
  EXPECT_EQ(display_error(driver.fs_write("~/", "y")), "IO error: fs_write " + root + "/: Is a directory (os error 21)");
  EXPECT_EQ(display_error(driver.list_dir("~/plain")),
            "IO error: list_dir " + root + "/plain: Not a directory (os error 20)");
  EXPECT_EQ(display_error(driver.list_dir("~/none")),
            "IO error: list_dir " + root + "/none: No such file or directory (os error 2)");
}

TEST(PortableCuaDriver, ListsDirectoryEntriesAsSortedFullPaths) {
  testing::TempDir home;
  ScopedEnv variable("HOME", home.path().string());
  for (const char* name : {"b", "a", "B", "a.txt"}) testing::write_text(home / "d" / name, "");
  fs::create_directory(home / "d" / "sub");
  // The byte 0xFF cannot occur in valid UTF-8, so the listing has to show the replacement
  // character, EF BF BD, in its place.
  fs::path odd = home / "d" / std::string("\xff" "x");
  testing::write_text(odd, "");
  const auto listed = PortableCuaDriver().list_dir("~/d");
  ASSERT_TRUE(listed) << listed.error().display();
  const std::string d = (home / "d").string() + "/";
  // The order is by byte: "B" (0x42) precedes "a" (0x61), "a" precedes the longer "a.txt", and the
  // replaced name comes last because it begins with 0xEF.
  EXPECT_EQ(*listed, (std::vector<std::string>{d + "B", d + "a", d + "a.txt", d + "b", d + "sub", d + "\xEF\xBF\xBDx"}));
  EXPECT_EQ(PortableCuaDriver().list_dir("~/d/sub"), std::vector<std::string>{});
}

TEST(PortableCuaDriver, LaunchReturnsTheProcessIdAndLeavesNoZombie) {
  const auto launched = PortableCuaDriver().launch("/bin/sleep");
  ASSERT_TRUE(launched) << launched.error().display();
  // There are two layers to unwrap: the call succeeded, and it also gave a process id. Hence the
  // double dereference below.
  ASSERT_TRUE(launched->has_value());
  // sleep without an operand exits at once; the engine reaps it.
  const std::string entry = "/proc/" + std::to_string(**launched);
  // A process that has exited but was not waited for keeps its entry under /proc. Its
  // disappearance therefore shows that it was reaped, not just that it ended.
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(entry); }));
}

TEST(PortableCuaDriver, LaunchFailureCarriesTheNameUnchanged) {
  // "sleep 1" fails although sleep exists, because the whole string is taken as the program's name
  // and is not split into arguments.
  for (const std::string name : {"no-such-program-xyz", "sleep 1", "/no/such dir/app"}) {
    EXPECT_EQ(display_error(PortableCuaDriver().launch(name)),
              "IO error: launch " + name + ": No such file or directory (os error 2)");
  }
}

TEST(PortableCuaDriver, LaunchedProgramsRunOnAndGetNoAccountKey) {
  testing::TempDir dir;
  const fs::path script = dir / "report.sh";
  // The script writes both variables next to itself, with a bar between them, so an empty value
  // can still be told from a missing one's neighbour.
  testing::write_text(script, "#!/bin/sh\nprintf '%s|%s' \"$CORVANE_KEY\" \"$KEEP\" > \"$0.out\"\n");
  // The script is started as a program in its own right, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  ScopedEnv key("CORVANE_KEY", "secret-key");
  // A second variable shows that the rest of the environment is passed on. Without it, a launch
  // with an empty environment would satisfy the test too.
  ScopedEnv keep("KEEP", "kept");
  ASSERT_TRUE(PortableCuaDriver().launch(script.string()));
  // The shell creates the output file before printf fills it, so existence alone would let the
  // read below come too early.
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(script.string() + ".out") && fs::file_size(script.string() + ".out") > 0; }));
  EXPECT_EQ(testing::read_text(script.string() + ".out"), "|kept");
}

}  // namespace
}  // namespace corvane::device_use
