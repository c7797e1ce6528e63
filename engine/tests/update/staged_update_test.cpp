#include "update/staged_update.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/seams.h"
#include "platform/process.h"
#include "update/release_version.h"
#include "support/run_engine.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const std::string kElf = std::string("\x7f" "ELF", 4) + "rest of a tiny executable";

std::string checksum_of(const std::string& bytes) { return "sha256:" + to_hex(sha256(bytes)); }

class StagedUpdateTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv update_dir_env{"CORVANE_UPDATE_DIR", (dir / "update").string()};
  fs::path executable = dir / "app" / "engine.bin";

  void SetUp() override { write_text(executable, "old binary"); }
};

TEST(ChecksumTest, FormAndCase) {
  const std::string bytes = "payload";
  const std::string hex = to_hex(sha256(bytes));
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string checksum;
    bool matches;
  };
  const Case cases[] = {
      {"sha256:" + hex, true},        {"sha256:" + upper, true},     {"sha256:  " + hex + " \n", true},
      {"SHA256:" + hex, false},       {hex, false},                  {"sha256:" + hex.substr(1), false},
      {"sha256:" + hex + "00", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_sha256_checksum(bytes, c.checksum), c.matches) << c.checksum;
}

TEST(ReleaseVersionTest, ParsesTheReleaseServiceForms) {
  struct Case {
    std::string text;
    std::optional<ReleaseVersion> version;
  };
  const Case cases[] = {
      {"v0.0.2-rc1", ReleaseVersion{0, 0, 2}}, {" vv1.2 ", ReleaseVersion{1, 2, 0}}, {"3", ReleaseVersion{3, 0, 0}},
      {"1.2.3.4+build", ReleaseVersion{1, 2, 3}}, {"1..2", std::nullopt}, {"V1.2", std::nullopt},
      {"1.x", std::nullopt}, {"", std::nullopt}, {"1.", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << c.text;
}

TEST_F(StagedUpdateTest, StagingWritesExecutableAndRecordAndKeepsOlderStagedFiles) {
  ASSERT_TRUE(stage_update("1.1.0", kElf, checksum_of(kElf)));
  auto staged = stage_update("1.2.0", kElf, checksum_of(kElf));
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_TRUE(fs::exists(dir / "update" / "corvane-1.1.0"));
  struct stat info {};
  ::stat(staged->path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(read_text(pending_update_path()),
            "{\n  \"version\": \"1.2.0\",\n  \"path\": \"" + (dir / "update" / "corvane-1.2.0").string() +
                "\",\n  \"checksum\": \"" + checksum_of(kElf) + "\"\n}");
  EXPECT_EQ(read_pending_update(), *staged);
}

TEST_F(StagedUpdateTest, RefusesNonExecutablesAndVersionsThatAreNotFileNameSafe) {
  auto html = stage_update("1.0.0", "<!DOCTYPE html>", "");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(),
            "refusing update 1.0.0: the downloaded artifact is not a native linux executable (starts [3c, 21, 44, 4f]) "
            "\xe2\x80\x94 your current binary is untouched");
  EXPECT_EQ(stage_update("2", "ab", "").error().message().find("(starts [61, 62])") != std::string::npos, true);
  EXPECT_FALSE(stage_update("../../evil", kElf, checksum_of(kElf)));
  EXPECT_FALSE(fs::exists(dir / "update"));
}

TEST_F(StagedUpdateTest, PendingRecordsThatDoNotCount) {
  fs::create_directories(dir / "update");
  auto staged_file = dir / "update" / "corvane-9.0.0";
  write_text(staged_file, kElf);
  struct Case {
    std::string json;
    bool pending;
  };
  const std::string path = staged_file.string();
  const Case cases[] = {
      {R"({"path":")" + path + R"(","version":"9.0.0","extra":1})", true},
      {R"({"version":"9.0.0","path":")" + (dir / "update" / "gone").string() + R"("})", false},
      {R"({"version":"9.0.0"})", false},
      {R"({"version":"9.0.0","version":"9.0.1","path":")" + path + R"("})", false},
      {R"({"version":9,"path":")" + path + R"("})", false},
      {R"({"version":"9.0.0","path":")" + path + R"(","checksum":null})", false},
      {R"({"version":"9.0.0","path":")" + path + R"(","checksum":5})", false},
      {R"({"version":"9.0.0","path":")" + path + R"(","checksum":""})", true},
      {R"({"version":"9.0.0","path":")" + path + R"("} x)", false},
      {R"({"version":"9.0.0","path":"/bin/sh"})", false},  // outside the update directory
  };
  for (const auto& c : cases) {
    write_text(pending_update_path(), c.json);
    EXPECT_EQ(read_pending_update().has_value(), c.pending) << c.json;
  }
  fs::create_symlink("/bin/sh", dir / "update" / "corvane-link");
  write_text(pending_update_path(), R"({"version":"9.0.0","path":")" + (dir / "update" / "corvane-link").string() + R"("})");
  EXPECT_FALSE(read_pending_update());
}

TEST_F(StagedUpdateTest, ApplyInstallsAndLeavesNoAsideOrTemporary) {
  ASSERT_TRUE(stage_update("1.2.0", kElf, checksum_of(kElf)));
  auto applied = apply_staged_update_to(executable);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, "1.2.0");
  EXPECT_EQ(read_text(executable), kElf);
  EXPECT_FALSE(fs::exists(dir / "app" / "engine.old"));
  EXPECT_FALSE(fs::exists(dir / "app" / ".corvane-update.tmp"));
  EXPECT_FALSE(fs::exists(pending_update_path()));
  EXPECT_FALSE(fs::exists(dir / "update" / "corvane-1.2.0"));
}

TEST_F(StagedUpdateTest, ApplyDiscardsBadStagesAndSkipsTheRunningVersion) {
  struct Case {
    std::string version;
    std::string bytes;
    std::string checksum;
    std::optional<std::string> error;
  };
  const std::string three = std::string("\x7f" "EL", 3);
  const Case cases[] = {
      {"0.0.1", kElf, checksum_of(kElf), std::nullopt},
      {"1.0.0", kElf, "", "staged update failed checksum re-verification \xe2\x80\x94 discarded"},
      {"1.0.0", kElf, checksum_of("other"), "staged update failed checksum re-verification \xe2\x80\x94 discarded"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(stage_update(c.version, c.bytes, c.checksum));
    auto applied = apply_staged_update_to(executable);
    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().message(), *c.error);
    } else {
      ASSERT_TRUE(applied);
      EXPECT_FALSE(applied->has_value());
    }
    EXPECT_FALSE(fs::exists(pending_update_path()));
    EXPECT_EQ(read_text(executable), "old binary");
  }
  // A three-byte file with a correct checksum is staged by hand (staging itself refuses it).
  fs::create_directories(dir / "update");
  write_text(dir / "update" / "corvane-3.0.0", three);
  write_text(pending_update_path(), R"({"version":"3.0.0","path":")" + (dir / "update" / "corvane-3.0.0").string() +
                                        R"(","checksum":")" + checksum_of(three) + R"("})");
  EXPECT_EQ(apply_staged_update_to(executable).error().message(),
            "discarded a staged update that is not a native linux executable \xe2\x80\x94 current binary untouched");
  EXPECT_FALSE(fs::exists(dir / "update" / "corvane-3.0.0"));
}

TEST_F(StagedUpdateTest, FailureToMoveTheOldExecutableAsideLeavesEverythingInPlace) {
  ASSERT_TRUE(stage_update("1.2.0", kElf, checksum_of(kElf)));
  // A non-empty directory at the aside name cannot be removed or renamed over.
  fs::create_directories(dir / "app" / "engine.old" / "inside");
  auto applied = apply_staged_update_to(executable);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "move current binary aside: Is a directory (os error 21)");
  EXPECT_EQ(read_text(executable), "old binary");
  EXPECT_FALSE(fs::exists(dir / "app" / ".corvane-update.tmp"));
  EXPECT_TRUE(read_pending_update().has_value());
}

TEST_F(StagedUpdateTest, FailureToInstallPutsTheOldExecutableBack) {
  ASSERT_TRUE(stage_update("1.2.0", kElf, checksum_of(kElf)));
  const fs::path temporary = dir / "app" / ".corvane-update.tmp";
  InstallSteps steps{.rename = [&](const fs::path& from, const fs::path& to) {
    if (from == temporary) return EXDEV;  // the new executable cannot be moved into place
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }};
  auto applied = apply_staged_update_with([&]() -> Result<fs::path> { return executable; }, steps);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "install new binary: " + os_error_text(EXDEV));
  EXPECT_EQ(read_text(executable), "old binary");
  EXPECT_FALSE(fs::exists(dir / "app" / "engine.old"));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(read_pending_update().has_value());
}

// The running executable's path is asked for only after a staged release passed its checks:
// with nothing (or nothing good) staged, an unreadable path is never noticed.
TEST_F(StagedUpdateTest, TheExecutablePathIsAskedForOnlyOnceAReleaseIsReadyToInstall) {
  int asked = 0;
  auto unreadable = [&]() -> Result<fs::path> {
    ++asked;
    return fail(EngineError::io("current_exe: " + os_error_text(ENOENT)));
  };
  auto nothing = apply_staged_update_with(unreadable);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(stage_update("0.0.1", kElf, checksum_of(kElf)));  // the running version
  ASSERT_TRUE(apply_staged_update_with(unreadable));
  ASSERT_TRUE(stage_update("1.0.0", kElf, checksum_of("other")));
  EXPECT_EQ(apply_staged_update_with(unreadable).error().message(),
            "staged update failed checksum re-verification \xe2\x80\x94 discarded");
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(dir / "update" / "corvane-1.0.0"));  // stale staged files discarded

  ASSERT_TRUE(stage_update("1.2.0", kElf, checksum_of(kElf)));
  EXPECT_EQ(apply_staged_update_with(unreadable).error().message(), "current_exe: " + os_error_text(ENOENT));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(read_pending_update().has_value());  // kept for the next start
}

TEST_F(StagedUpdateTest, WritingThePendingRecordNamesTheSystemErrorOnce) {
  fs::create_directories(pending_update_path() / "in-the-way");  // a directory where the record goes
  auto staged = stage_update("1.2.0", kElf, checksum_of(kElf));
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(), "write pending.json: " + os_error_text(EISDIR));
}

TEST(SelfUpdateAtStartTest, EngineAppliesAStagedReleaseBeforeItsCommandUnlessSwitchedOff) {
  const struct {
    std::optional<std::string> setting;
    bool applied;
    bool said;  // a value that is not 1 or 0 is said first, and the update still runs
  } rows[] = {{"0", false, false}, {"00", true, true}, {"false", true, true}, {"", true, false}, {std::nullopt, true, false}};
  std::string release = testing::read_text("/bin/true");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting.value_or("(unset)"));
    TempDir dir;
    fs::path copy = dir / "corvane";
    fs::copy_file(testing::corvane_binary(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    {
      ScopedEnv update_env("CORVANE_UPDATE_DIR", (dir / "update").string());
      ASSERT_TRUE(stage_update("7.0.0", release, checksum_of(release)));
    }
    platform::ProcessSpec spec{.argv = {copy.string(), "headless", "--key=K"}};
    spec.environment.push_back("CORVANE_UPDATE_DIR=" + (dir / "update").string());
    if (row.setting) spec.environment.push_back("CORVANE_SELF_UPDATE=" + *row.setting);
    auto run = *platform::run_process(spec, {.timeout = std::chrono::seconds(30)});
    const std::string said =
        row.said ? "\x1b[33m\xe2\x80\xa2\x1b[0m corvane: CORVANE_SELF_UPDATE=" + *row.setting + " is not 1 or 0; using on\n"
                 : "";
    if (row.applied) {
      EXPECT_EQ(run.stderr_text.rfind(said + "corvane: self-update 7.0.0 applied\ncorvane: headless boot auth resolved\n", 0),
                0u)
          << run.stderr_text;
      EXPECT_EQ(testing::read_text(copy), release);
    } else {
      EXPECT_EQ(run.stderr_text.find("self-update"), std::string::npos);
      EXPECT_NE(testing::read_text(copy), release);
    }
  }
}

}  // namespace
}  // namespace corvane::update
