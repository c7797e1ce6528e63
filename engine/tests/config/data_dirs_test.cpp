/*
 * Checks which folder each kind of data resolves to: its environment variable comes first, then
 * the published overlay, then a folder under the engine home, which is itself looked up in a
 * similar order. The environment and the installed overlay are shared by the whole process, so the
 * DataDirsTest fixture puts both into a known state before each test and rows override them within
 * a scope. Refused or relative settings are reported on the status line once however often they
 * are resolved, which is why tests ask twice and then count lines. The remaining tests cover
 * creating folders, refusing symbolic links below the home, and resolving folders while the
 * process exits.
 */
#include "config/data_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::config {
namespace {

using Paths = std::map<std::string, std::string>;

// The kinds, their variables and their order as users and the daemon know them.
const std::vector<std::pair<std::string, std::string>> kExpectedKinds = {
    {"threads", "CORVANE_THREADS_DIR"},         {"models", "CORVANE_MODELS_DIR"},
    {"catalog", "CORVANE_CATALOG_DIR"},         {"config", "CORVANE_CONFIG_DIR"},
    {"roles", "CORVANE_ROLES_DIR"},             {"journal", "CORVANE_JOURNAL_DIR"},
    {"usage", "CORVANE_USAGE_DIR"},             {"skills", "CORVANE_SKILLS_DIR"},
    {"dashboards", "CORVANE_DASHBOARDS_DIR"},   {"memory", "CORVANE_MEMORY_DIR"},
    {"logs", "CORVANE_LOG_DIR"},                {"agents", "CORVANE_AGENTS_DIR"},
    {"workers", "CORVANE_WORKERS_DIR"},         {"subagents", "CORVANE_SUBAGENTS_DIR"},
    {"research", "CORVANE_RESEARCH_DIR"},       {"runtime", "CORVANE_RUNTIME_DIR"},
    {"cas", "CORVANE_CAS_DIR"},                 {"missions", "CORVANE_MISSIONS_DIR"},
    {"loops", "CORVANE_LOOPS_DIR"},             {"fleet", "CORVANE_FLEET_DIR"},
    {"transmit", "CORVANE_TRANSMIT_DIR"},       {"update", "CORVANE_UPDATE_DIR"},
    {"checkpoints", "CORVANE_CHECKPOINTS_DIR"}, {"maps", "CORVANE_MAPS_DIR"},
    {"web", "CORVANE_WEB_DIR"},                 {"mcp-tokens", "CORVANE_MCP_TOKENS_DIR"},
    {"attachments", "CORVANE_ATTACHMENTS_DIR"}, {"config-state", "CORVANE_CONFIG_STATE_DIR"},
};

// A clean host: a known home, no per-kind variables, no overlay.
class DataDirsTest : public ::testing::Test {
 protected:
  // Sets both homes and unsets the variable of each expected kind, so that settings in the shell
  // running the tests cannot move a folder.
  void SetUp() override {
    env_.push_back(std::make_unique<ScopedEnv>("CORVANE_HOME", "/h"));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", "/users/ada"));
    for (const auto& [kind, var] : kExpectedKinds) env_.push_back(std::make_unique<ScopedEnv>(var, std::nullopt));
    install_published_storage_paths(std::nullopt);
  }
  // No scoped object undoes an installed overlay, so without this the last one would reach
  // whatever test runs next in the process.
  void TearDown() override { install_published_storage_paths(std::nullopt); }

  // Keeps the settings in force for the whole test, since they end with the fixture object. The
  // variable names are all different, so the order in which they are undone does not matter.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(DataDirsTest, EnvironmentOverOverlayOverDefaultWithTrimming) {
  struct Row {
    const char* name;
    // No value unsets the variable, while a blank string sets it to blanks; the rows show both
    // falling through to the next source.
    std::optional<std::string> home_env;
    std::optional<std::string> threads_env;
    Paths overlay;
    std::string home;
    std::string threads;
    std::string models;
  };
  // The bytes e2 80 83 in the second row are a Unicode em space, so trimming has to cover more
  // than ASCII blanks. With " \t/base" before them the home becomes /base, and threads follows to
  // /base/threads.
  const std::vector<Row> rows = {
      {"defaults", "/h", {}, {}, "/h", "/h/threads", "/h/models"},
      {"home variable trimmed", " \t/base \xe2\x80\x83", {}, {}, "/base", "/base/threads", "/base/models"},
      {"blank home variable falls to the user home", "  ", {}, {}, "/users/ada/.corvane",
       "/users/ada/.corvane/threads", "/users/ada/.corvane/models"},
      {"overlay home moves every unset kind", std::nullopt, {}, {{"home", "/ov"}}, "/ov", "/ov/threads", "/ov/models"},
      {"home variable beats overlay home", "/h", {}, {{"home", "/ov"}}, "/h", "/h/threads", "/h/models"},
      {"overlay kind moves only that kind", "/h", {}, {{"threads", " /ov/t "}}, "/h", "/ov/t", "/h/models"},
      {"kind variable beats overlay kind", "/h", " /env/t ", {{"threads", "/ov/t"}}, "/h", "/env/t", "/h/models"},
      {"blank kind variable falls to overlay", "/h", " ", {{"threads", "/ov/t"}}, "/h", "/ov/t", "/h/models"},
      {"blank overlay value falls to default", "/h", {}, {{"threads", " \t "}}, "/h", "/h/threads", "/h/models"},
      {"kind variable is independent of the home", std::nullopt, "/env/t", {{"home", "/ov"}}, "/ov", "/env/t",
       "/ov/models"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These shadow the fixture's values for one iteration only.
    ScopedEnv home("CORVANE_HOME", row.home_env);
    ScopedEnv threads("CORVANE_THREADS_DIR", row.threads_env);
    install_published_storage_paths(row.overlay);
    EXPECT_EQ(resolve_home_dir(), row.home);
    EXPECT_EQ(resolve_data_dir("CORVANE_THREADS_DIR", "threads"), row.threads);
    // The rows give models no setting of its own, so it shows that moving threads leaves the other
    // kinds alone while moving the home takes them along.
    EXPECT_EQ(data_dir("models"), row.models);
  }
}

// Only a leading "~/" is expanded, after trimming. A variable holding "~" or "~work" stays as
// written and is then an ordinary relative name.
TEST_F(DataDirsTest, ALeadingTildeIsTheUsersHomeInVariablesAndOverlayValues) {
  struct Row {
    std::optional<std::string> env;
    Paths overlay;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"~/work", {}, "/users/ada/work"},                 // as a shell would expand it
      {" ~/work ", {}, "/users/ada/work"},
      {"~work", {}, "~work"},                            // another user's home is not guessed
      {"~", {}, "~"},
      {std::nullopt, {{"threads", "~/work"}}, "/users/ada/work"},
      {std::nullopt, {{"threads", " ~/work "}}, "/users/ada/work"},
      {std::nullopt, {{"threads", "~/"}}, "/users/ada/"},
      {std::nullopt, {{"threads", "~//srv/t"}}, "/srv/t"},  // joined: an absolute rest replaces the home
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    ScopedEnv threads("CORVANE_THREADS_DIR", row.env);
    install_published_storage_paths(row.overlay);
    EXPECT_EQ(resolve_data_dir("CORVANE_THREADS_DIR", "threads"), row.expected);
  }
  {
    ScopedEnv home("CORVANE_HOME", "~/x");
    EXPECT_EQ(resolve_home_dir(), "/users/ada/x");
  }
  // The variable must be unset here because it would win over the overlay's home.
  ScopedEnv home("CORVANE_HOME", std::nullopt);
  install_published_storage_paths(Paths{{"home", "~/state"}});
  EXPECT_EQ(resolve_home_dir(), "/users/ada/state");
}

// A setting that names a file where a folder is needed is refused, said once with the folder
// used instead, and the next source (overlay, then default) serves.
TEST_F(DataDirsTest, AVariableNamingAFileIsRefusedAndTheDefaultUsed) {
  testing::TempDir dir;
  testing::write_text(dir / "a-file", "x");
  const std::string file = (dir / "a-file").string();
  ScopedStatusCapture status;
  for (const auto& [var, kind] : std::vector<std::pair<std::string, std::string>>{
           {"CORVANE_ROLES_DIR", "roles"}, {"CORVANE_SKILLS_DIR", "skills"}, {"CORVANE_LOOPS_DIR", "loops"},
           {"CORVANE_WEB_DIR", "web"}, {"CORVANE_USAGE_DIR", "usage"}, {"CORVANE_CHECKPOINTS_DIR", "checkpoints"},
           {"CORVANE_WORKERS_DIR", "workers"}}) {
    ScopedEnv moved(var, file);
    EXPECT_EQ(data_dir(kind), "/h/" + kind) << var;
    EXPECT_EQ(data_dir(kind), "/h/" + kind) << var;
  }
  {
    ScopedEnv moved("CORVANE_THREADS_DIR", file);
    install_published_storage_paths(Paths{{"threads", "/ov/t"}});
    EXPECT_EQ(data_dir("threads"), "/ov/t");
  }
  {
    ScopedEnv moved("CORVANE_HOME", file);
    EXPECT_EQ(resolve_home_dir(), "/users/ada/.corvane");
  }
  {
    ScopedEnv moved("CORVANE_WEB_DIR", (dir / "not-yet").string());  // created later: fine
    EXPECT_EQ(data_dir("web"), dir / "not-yet");
  }
  const auto lines = status.lines();
  // Seven kinds, one overlay case and one home make nine; the folder that does not exist yet adds
  // none.
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  // Compares at most the first 40 characters of the path, so the check would still hold if the
  // line shortened a long one.
  EXPECT_NE(lines[0].find("CORVANE_ROLES_DIR=" + file.substr(0, 40)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("is not a folder (it names a file); using /h/roles"), std::string::npos) << lines[0];
  EXPECT_NE(lines[7].find("; using /ov/t"), std::string::npos) << lines[7];
  EXPECT_NE(lines[8].find("CORVANE_HOME="), std::string::npos) << lines[8];
}

// A relative folder setting is kept as written and said once, with the folder the working
// folder makes of it.
TEST_F(DataDirsTest, ARelativeFolderSettingIsKeptAndSaidOnceWithWhatItStandsFor) {
  // Taken from the running process because the expected lines spell out the absolute folder that
  // the relative setting stands for.
  const std::string cwd = std::filesystem::current_path().string();
  ScopedStatusCapture status;
  const std::pair<std::string, std::string> rows[] = {
      {"CORVANE_JOURNAL_DIR", "journal"}, {"CORVANE_LOG_DIR", "logs"}, {"CORVANE_RUNTIME_DIR", "runtime"}};
  for (const auto& [var, kind] : rows) {
    ScopedEnv moved(var, "rel/" + kind);
    EXPECT_EQ(data_dir(kind), "rel/" + kind);
    // The repeated call must return the same text and stay silent.
    EXPECT_EQ(data_dir(kind), "rel/" + kind);
  }
  {
    ScopedEnv home("CORVANE_HOME", " state ");
    EXPECT_EQ(resolve_home_dir(), "state");
    // Resolves the home a second time on the way to models, yet the total below allows just one
    // line for CORVANE_HOME.
    EXPECT_EQ(data_dir("models"), "state/models");
  }
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("CORVANE_JOURNAL_DIR=rel/journal is a relative folder; it is taken from the working "
                          "folder, as " + cwd + "/rel/journal"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find("CORVANE_HOME=state is a relative folder; it is taken from the working folder, as " + cwd +
                          "/state"),
            std::string::npos)
      << lines[3];
}

// What keeps a CORVANE_HOME from being the home; nothing for one that can be, made or not.
TEST_F(DataDirsTest, AHomeSettingThatCannotBeTheHomeIsNamed) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  // A link may be created with a target that does not exist, which gives the dangling case; the
  // link made next leads to a real folder and is accepted.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_directory_symlink(dir.path(), dir / "linked");
  // An empty second value means no refusal. A slash and 256 letters make 257 bytes, well under
  // 4095 in total but with one name over 255; a slash and 4095 letters make 4096, over the total
  // as well.
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, ""},
      {(dir / "linked").string(), ""},
      {(dir / "dangling").string(),
       "CORVANE_HOME=" + (dir / "dangling").string() + " is a link to " + (dir / "nowhere").string() +
           ", which does not exist"},
      {"  ", ""},
      {(dir / "not-yet" / "home").string(), ""},
      {dir.path().string(), ""},
      {(dir / "file").string(), "CORVANE_HOME=" + (dir / "file").string() + " is not a folder (it names a file)"},
      {(dir / "file" / "h").string(), "CORVANE_HOME=" + (dir / "file" / "h").string() + ": Not a directory"},
      {"/" + std::string(256, 'n'), "CORVANE_HOME is longer than a folder's path may be (257 bytes; at most 4095, and "
                                    "255 for each name in it)"},
      {"/" + std::string(4095, 'n'), "CORVANE_HOME is longer than a folder's path may be (4096 bytes"},
  };
  for (const auto& [value, said] : rows) {
    ScopedEnv home("CORVANE_HOME", value);
    const std::optional<std::string> refusal = home_setting_refusal();
    // Checks both directions: a refusal where none is expected fails, and so does a missing one.
    EXPECT_EQ(refusal.has_value(), !said.empty()) << value.value_or("(unset)");
    if (refusal) {
      // Only the beginning is compared, which lets the last row stop after the byte count.
      EXPECT_TRUE(refusal->starts_with(said)) << *refusal;
    }
  }
}

// The overlay is held to a stricter rule than the variables: a relative variable is kept, but an
// overlay value that is relative or contains ".." is dropped in favour of the default.
// "/srv/../etc" is absolute and still refused.
TEST_F(DataDirsTest, RelativeOrClimbingOverlayValuesAreIgnoredWithAWarning) {
  // Opened before the install so that warnings are caught whether they come from installing or
  // from resolving.
  ScopedStatusCapture status;
  install_published_storage_paths(
      Paths{{"threads", "~"}, {"models", "rel/models"}, {"catalog", "/srv/../etc"}, {"usage", "~alice/u"},
            {"journal", "/srv/journal"}});
  EXPECT_EQ(data_dir("threads"), "/h/threads");
  EXPECT_EQ(data_dir("models"), "/h/models");
  EXPECT_EQ(data_dir("catalog"), "/h/catalog");
  EXPECT_EQ(data_dir("usage"), "/h/usage");
  EXPECT_EQ(data_dir("journal"), "/srv/journal");
  // One each for threads, models, catalog and usage; the absolute journal folder is accepted
  // without a word.
  EXPECT_EQ(status.lines().size(), 4u);
}

TEST_F(DataDirsTest, WithoutHomeOrPasswordEntryTheHomeIsUnderTheCurrentDirectory) {
  ScopedEnv no_home_var("CORVANE_HOME", std::nullopt);
  struct Row {
    std::optional<std::string> home;
    std::optional<std::string> password_dir;
    std::string expected;
  };
  // An empty HOME counts as unset, and so does an empty folder in the password entry; the entry is
  // consulted only when HOME gives nothing.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "./.corvane"},
      {"", std::nullopt, "./.corvane"},
      {"", "", "./.corvane"},
      {std::nullopt, "/var/lib/ada", "/var/lib/ada/.corvane"},
      {" /spaced ", "/var/lib/ada", " /spaced /.corvane"},  // HOME is taken verbatim
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    ScopedEnv home("HOME", row.home);
    ScopedPasswordHome password(row.password_dir);
    EXPECT_EQ(resolve_home_dir(), row.expected);
  }
  ScopedEnv home("HOME", std::nullopt);
  ScopedPasswordHome password(std::nullopt);
  install_published_storage_paths(Paths{{"threads", "~/t"}});
  // With no home to be found "~" stands for the current folder. The result is relative, yet it is
  // accepted because the setting was written with "~/", where a plain "rel/models" would be
  // ignored.
  EXPECT_EQ(data_dir("threads"), "./t");
}

TEST_F(DataDirsTest, TwentyEightKindsInOrderEachWithItsOwnVariable) {
  std::vector<std::filesystem::path> expected;
  // Memory is the exception among the kinds: its default is the home itself, not a folder below
  // it.
  for (const auto& [kind, var] : kExpectedKinds) expected.push_back(kind == "memory" ? "/h" : "/h/" + kind);
  EXPECT_EQ(list_data_dirs(), expected);

  for (size_t i = 0; i < kExpectedKinds.size(); ++i) {
    const auto& [kind, var] = kExpectedKinds[i];
    SCOPED_TRACE(kind);
    ScopedEnv moved(var, "/moved");
    auto dirs = list_data_dirs();
    EXPECT_EQ(dirs[i], "/moved");
    EXPECT_EQ(data_dir(kind), "/moved");
    // Exactly one entry may move. A count of two would mean that a variable serves two kinds, or
    // that the one from the previous iteration was still set.
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), std::filesystem::path("/moved")), 1);
  }
  install_published_storage_paths(Paths{{"memory", "/ov/mem"}, {"logs", "/ov/logs"}});
  EXPECT_EQ(resolve_memory_dir(), "/ov/mem");
  // Index 10 is the place of logs in kExpectedKinds, so the overlay changes the value without
  // changing the order.
  EXPECT_EQ(list_data_dirs()[10], "/ov/logs");
}

TEST_F(DataDirsTest, AnInstallReplacesTheWholeOverlayAndAnEmptyOneClearsIt) {
  install_published_storage_paths(Paths{{"threads", "/a"}, {"models", "/b"}});
  install_published_storage_paths(Paths{{"models", "/c"}});
  // The second install does not mention threads, so the /a from the first is gone instead of being
  // merged in.
  EXPECT_EQ(data_dir("threads"), "/h/threads");
  EXPECT_EQ(data_dir("models"), "/c");
  // An empty map clears the overlay just as std::nullopt does in the fixture.
  install_published_storage_paths(Paths{});
  EXPECT_EQ(data_dir("models"), "/h/models");
  EXPECT_FALSE(lookup_published_storage_path("models"));
  install_published_storage_paths(Paths{{"Threads", "/x"}});  // keys match exactly
  EXPECT_EQ(data_dir("threads"), "/h/threads");
}

// CORVANE_SKILLS_DIR applies only when the given folder is the engine home, here /h, however its
// trailing slash or dot is written. Any other folder gets its own "skills" below it, even while
// the variable is set.
TEST_F(DataDirsTest, SkillsOfTheEngineHomeAreTheSkillsKind) {
  ScopedEnv skills("CORVANE_SKILLS_DIR", "/skills");
  for (const char* home : {"/h", "/h/", "/h/.", "/h//"}) EXPECT_EQ(skills_dir_for(home), "/skills") << home;
  EXPECT_EQ(skills_dir_for("/project"), "/project/skills");
  EXPECT_EQ(skills_dir_for("/h/sub"), "/h/sub/skills");
  EXPECT_EQ(skills_dir_for("/h/sub/.."), "/h/sub/../skills");  // ".." is a component, not undone
}

TEST(EnsureDirTest, CreatesParentsAcceptsExistingAndReportsTheSystemError) {
  testing::TempDir temp;
  auto nested = temp / "a/b/c";
  auto created = ensure_dir(nested);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(*created, nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // Asking again for a folder that exists is a success, so callers need not check first.
  EXPECT_EQ(ensure_dir(nested).value(), nested);

  auto file = temp / "plain";
  testing::write_text(file, "x");
  auto below = ensure_dir(file / "sub");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().kind(), EngineError::Kind::Io);
  // The display text carries the "IO error: " prefix; message(), used further down, starts
  // directly with "create".
  EXPECT_EQ(below.error().display(), "IO error: create " + (file / "sub").string() + ": Not a directory (os error 20)");

  auto itself = ensure_dir(file);
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error().kind(), EngineError::Kind::Io);
  // Pins the start that names the path and leaves the system's own wording open.
  EXPECT_EQ(itself.error().message().rfind("create " + file.string() + ": ", 0), 0u);
}

// State folders lead where they say: a link at a state folder, or at any folder between the
// engine home and it, is refused in the words the journal and the logs use, and no folder is
// made through it; missing folders are made, and the home itself may be the user's own link.
TEST(StateDirTest, ALinkOnTheWayFromTheHomeIsRefusedAndNothingIsMadeThroughIt) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::function<void(const fs::path& home, const fs::path& outside)> plant;
    std::string asked;    // below the home
    // Names the folder that is the link, which can lie above the one asked for: asking for
    // config-state/cfg/0 is refused at config-state/cfg.
    std::string refused;  // below the home; empty: opened
  };
  const std::vector<Row> rows = {
      {"the kind folder linked", [](auto& home, auto& out) { fs::create_directory_symlink(out, home / "config-state"); },
       "config-state/cfg", "config-state"},
      {"a folder below it linked",
       [](auto& home, auto& out) {
         // The parent is made as a real folder first, so the walk gets past it and meets the link
         // one level further down.
         fs::create_directories(home / "config-state");
         fs::create_directory_symlink(out, home / "config-state" / "cfg");
       },
       "config-state/cfg/0", "config-state/cfg"},
      {"the folder itself linked", [](auto& home, auto& out) { fs::create_directory_symlink(out, home / "logs"); },
       "logs", "logs"},
      {"nothing there yet", [](auto&, auto&) {}, "config-state/cfg/0", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    corvane::testing::TempDir temp;
    const fs::path home = temp / "home";
    const fs::path outside = temp / "outside";
    fs::create_directories(home);
    fs::create_directories(outside);
    // Must be set before open_state_dir runs, because the check for links starts at the engine
    // home.
    ScopedEnv home_env("CORVANE_HOME", home.string());
    row.plant(home, outside);
    auto opened = open_state_dir(home / row.asked);
    if (row.refused.empty()) {
      ASSERT_TRUE(opened) << opened.error().display();
      // symlink_status does not follow a link, so this holds only for a real folder and not for a
      // link to one.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(home / row.asked)));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), "refusing " + (home / row.refused).string() + ": it is a symbolic link");
    }
    // Checked after refused and opened rows alike: a folder made through the link would turn up
    // here.
    EXPECT_TRUE(fs::is_empty(outside));
  }
  // The home the user linked to where it really is, and a file where a folder belongs.
  corvane::testing::TempDir temp;
  fs::create_directories(temp / "real-home");
  fs::create_directory_symlink(temp / "real-home", temp / "home");
  ScopedEnv home_env("CORVANE_HOME", (temp / "home").string());
  EXPECT_TRUE(open_state_dir(temp / "home" / "config-state" / "cfg"));
  // Looks under the link's target to show that the folders were really made there.
  EXPECT_TRUE(fs::is_directory(temp / "real-home" / "config-state" / "cfg"));
  corvane::testing::write_text(temp / "home" / "logs", "x");
  EXPECT_EQ(open_state_dir(temp / "home" / "logs").error().message(),
            "refusing " + (temp / "home" / "logs").string() + ": it is not a directory");
}

// Writers that flush at exit (the invocation journal's) resolve folders after the process has
// begun to destroy its statics: what the folder settings remember must outlive them all. The
// check runs in a fresh process of this test binary, so nothing was resolved before the exit
// handler was registered.
constexpr const char* kExitChildVariable = "CORVANE_TEST_RESOLVE_AT_EXIT";

// Runs as an exit handler in the child process, where a failed expectation could no longer be
// reported, so the result travels in the exit code.
void resolve_homes_at_exit() {
  const std::filesystem::path root = std::getenv(kExitChildVariable);
  // Gives each of the 64 rounds a different home, so every resolution meets a new setting and
  // cannot be answered from an earlier one.
  for (int i = 0; i < 64; ++i) {
    const std::filesystem::path home = root / std::to_string(i);
    ::setenv("CORVANE_HOME", home.c_str(), 1);
    // std::_Exit ends the process at once; calling std::exit from within an exit handler is
    // undefined. The code 3 tells a wrong folder apart from 127, a failed exec.
    if (resolve_home_dir() != home) std::_Exit(3);
  }
}

// One body with two roles: the parent finds the variable unset and starts this same binary again,
// and the child finds it set and takes the first branch.
TEST(DataDirsAtExit, FoldersResolveWhileTheProcessDestroysItsStatics) {
  if (const char* root = std::getenv(kExitChildVariable)) {
    // Registered before the first resolution, so it runs after whatever that one builds is
    // destroyed.
    std::atexit(resolve_homes_at_exit);
    ::setenv("CORVANE_HOME", root, 1);
    (void)resolve_home_dir();
    // Starts the static destruction and the handler, and keeps the child from returning into the
    // test runner. The parent sees 0 only if all 64 rounds passed.
    std::exit(0);
  }
  corvane::testing::TempDir root;
  // Made before the fork so that each home the child resolves is an existing folder.
  for (int i = 0; i < 64; ++i) std::filesystem::create_directories(root.path() / std::to_string(i));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The variable is set only in the child and passes through exec, and the filter limits the new
  // process to this test.
  if (child == 0) {
    ::setenv(kExitChildVariable, root.path().c_str(), 1);
    ::execl("/proc/self/exe", "config_tests", "--gtest_filter=DataDirsAtExit.*", static_cast<char*>(nullptr));
    // Reached only if exec fails. It skips the exit handlers and destructors the child copied from
    // the parent, including the one for root.
    std::_Exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A crash during static destruction ends the child by a signal, which is reported here with its
  // number; the next check then sees -1.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace corvane::config
