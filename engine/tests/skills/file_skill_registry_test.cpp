// The registry over its folder: upserts, saves and their pruning, restarts, selection and the
// recording of executions with its gate.

#include "skills/file_skill_registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/seams.h"
#include "core/status_line.h"
#include "published_config/engine_feature_flags.h"
#include "secrets/session_scope.h"
#include "skills/skill_file.h"
#include "support/temp_dir.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

// The name is built from d.id because the id parameter has already been moved from. The default
// pattern "go" makes the skill match any turn the tests phrase with that word, and an empty body
// leaves the system overlay untouched.
SkillDefinition definition(std::string id, std::string body = {}, std::vector<std::string> patterns = {"go"}) {
  SkillDefinition d;
  d.id = std::move(id);
  d.name = "Skill " + d.id;
  SkillTrigger trigger;
  trigger.kind = SkillTrigger::Kind::Regex;
  trigger.patterns = std::move(patterns);
  d.triggers = {trigger};
  if (!body.empty()) d.prompt_overlay.system = std::move(body);
  return d;
}

// A skill file written as an earlier run would have left it.
void plant(const fs::path& dir, const SkillRecord& record) {
  // The file name comes from the record's own id, so a planted file is one the registry accepts as
  // its own. A failed assertion here returns from this helper only, and the calling test runs on.
  auto text = skill_to_markdown(record);
  ASSERT_TRUE(text.has_value());
  testing::write_text(dir / skill_file_name(record.definition.id), *text);
}

// The timestamps are fixed in the past, so a later upsert under the real clock gives a strictly
// greater updated_at, and whole records can be compared for equality.
SkillRecord stored(std::string id) {
  SkillRecord r;
  r.definition = definition(std::move(id));
  r.created_at = *parse_rfc3339("2024-05-01T10:00:00Z");
  r.updated_at = r.created_at;
  return r;
}

// Lists one level, with directories and temporary files included, so an exact comparison also
// catches leftovers from a write. The folder must exist, since the iterator throws otherwise.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class SkillRegistryTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // While no feature flags are fixed, this variable decides whether executions are recorded.
  // Unsetting it keeps a value from the developer's shell from closing the gate in tests that
  // expect recording to work.
  ScopedEnv no_embedded{"CORVANE_NO_EMBEDDED", std::nullopt};
};

// An upsert replaces the definition and moves updated_at, but carries over the enabled flag, the
// counters and created_at. The file is planted before the registry is constructed, because
// construction is what loads the folder.
TEST_F(SkillRegistryTest, UpsertOverADisabledSkillKeepsItsHistory) {
  SkillRecord old = stored("deploy");
  old.enabled = false;
  old.metrics.execution_count = 7;
  plant(dir.path(), old);
  FileSkillRegistry registry(dir.path());
  ASSERT_EQ(registry.get_skill("deploy"), old);

  SkillDefinition redefined = definition("deploy", "new body", {"ship"});
  redefined.name = "Renamed";
  auto record = registry.upsert_skill(redefined);
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->enabled);
  EXPECT_EQ(record->metrics.execution_count, 7u);
  EXPECT_EQ(record->created_at, old.created_at);
  EXPECT_GT(record->updated_at, old.updated_at);
  EXPECT_EQ(record->definition, redefined);
  EXPECT_EQ(registry.get_skill("deploy"), record.value());
}

// The id becomes a file name, so "../a" would point outside the folder. It is refused before
// anything is stored, which is why the snapshot still holds one record.
TEST_F(SkillRegistryTest, ANewSkillStartsEnabledWithEmptyMetricsAndAnInvalidIdChangesNothing) {
  FileSkillRegistry registry(std::nullopt);
  auto record = registry.upsert_skill(definition("a"));
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->enabled);
  EXPECT_EQ(record->metrics, SkillMetrics{});
  EXPECT_EQ(record->created_at, record->updated_at);
  auto refused = registry.upsert_skill(definition("../a"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid skill id: ../a");
  EXPECT_EQ(registry.snapshot().size(), 1u);
}

// Having no folder is a valid state: the save succeeds and the record stays in memory. Once
// set_store_dir names a folder, the next save creates it and writes the record upserted earlier.
TEST_F(SkillRegistryTest, WithoutAFolderASaveWritesNothing) {
  const fs::path folder = dir.path() / "not-yet";
  FileSkillRegistry registry(std::nullopt);
  ASSERT_TRUE(registry.upsert_skill(definition("a")));
  EXPECT_TRUE(registry.save_skill().has_value());
  EXPECT_FALSE(fs::exists(folder));
  registry.set_store_dir(folder);
  EXPECT_TRUE(registry.save_skill().has_value());
  EXPECT_EQ(names_in(folder), std::set<std::string>{"a.md"});
  struct stat info {};
  ASSERT_EQ(::stat((folder / "a.md").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which must allow reading and
  // writing by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Records are written in id order: a.md succeeds, b.md fails and c.md is never attempted. Pruning
// comes after the writes, so stale.md survives a save that stopped early.
TEST_F(SkillRegistryTest, AFailedWriteStopsTheSaveAndPrunesNothing) {
  FileSkillRegistry registry(dir.path());
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(registry.upsert_skill(definition(id)));
  // Planted after construction, so the registry holds no record for it and a completed save would
  // prune it.
  plant(dir.path(), stored("stale"));
  // A file cannot be renamed over a directory, and the child inside keeps the directory from being
  // replaced as an empty one.
  fs::create_directories(dir.path() / "b.md" / "blocker");  // the rename over it fails
  auto saved = registry.save_skill();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
  EXPECT_NE(saved.error().message().find("b.md"), std::string::npos) << saved.error().message();
  // The b.md listed here is the blocking directory. The exact set also shows that the failed write
  // left no temporary file behind.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.md", "b.md", "stale.md"}));
}

// A file is pruned only if it parses as a skill, bears the name its id gives and has no record.
// That removes other.md and stale.md, while a.md does not parse and mismatch.md holds the id
// "other" under a different name.
TEST_F(SkillRegistryTest, PruningRemovesOnlyOurSkillFiles) {
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("kept")));
  testing::write_text(dir / "a.md", "# my notes\n");
  testing::write_text(dir / "b.md.tmp", "half");
  testing::write_text(dir / "notes.txt", "text");
  SkillRecord other = stored("other");
  plant(dir.path(), other);
  // The copy has to be made before the first save, which prunes other.md.
  testing::write_text(dir / "mismatch.md", testing::read_text(dir / "other.md"));
  plant(dir.path(), stored("stale"));

  ScopedStatusCapture status;
  ASSERT_TRUE(registry.save_skill().has_value());
  // The second save meets the same foreign a.md again, to show that the notice about it is not
  // repeated.
  ASSERT_TRUE(registry.save_skill().has_value());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.md", "b.md.tmp", "kept.md", "mismatch.md", "notes.txt"}));
  const auto lines = status.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("a.md is not a registry skill") != l.npos; }),
            1)
      << "reported once";
}

// A save replaces a file by renaming a new one over it, so a changed inode means the file was
// rewritten, even with equal text. The stat check is an EXPECT because a fatal assertion cannot be
// used in a function that returns a value.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Recording an execution saves by itself, so no save_skill call follows it. That save rewrites
// used.md for its new counters and edited.md because the disk no longer matches the record, and
// leaves same.md alone.
TEST_F(SkillRegistryTest, ASaveRewritesOnlyFilesWhoseTextChanged) {
  FileSkillRegistry registry(dir.path());
  for (const char* id : {"same", "used", "edited"}) ASSERT_TRUE(registry.upsert_skill(definition(id)));
  ASSERT_TRUE(registry.save_skill().has_value());
  const ino_t same = inode_of(dir / "same.md");
  const ino_t used = inode_of(dir / "used.md");
  testing::write_text(dir / "edited.md", "changed behind the registry's back");
  ASSERT_TRUE(registry.record_skill_execution({{"used"}, true, 3}));
  EXPECT_EQ(inode_of(dir / "same.md"), same);
  EXPECT_NE(inode_of(dir / "used.md"), used);
  auto edited = skill_from_markdown(testing::read_text(dir / "edited.md"));
  ASSERT_TRUE(edited.has_value()) << "a file that differs from its record is written again";
  EXPECT_EQ(edited->definition.id, "edited");
}

// What the save after a save writes again, by what happened between the two: only files whose
// record's text changed or that are no longer the files the first save left.
TEST_F(SkillRegistryTest, TheNextSaveWritesAgainOnlyWhatChanged) {
  using Between = std::function<void(FileSkillRegistry&, const fs::path&)>;
  // Each case runs its action between two saves and names the files the second one must replace.
  // Assertions inside an action return from the lambda only, not from the test.
  struct Case {
    const char* name;
    Between between;
    std::set<std::string> rewritten;
    bool redacts = false;  // the files hold the records with the secret redacted
  };
  // The case that registers a secret stands last: nothing in the loop takes the registration back,
  // so a case after it would already start with c.md redacted.
  const std::vector<Case> cases = {
      {"nothing", [](FileSkillRegistry&, const fs::path&) {}, {}},
      {"a record redefined",
       [](FileSkillRegistry& registry, const fs::path&) { ASSERT_TRUE(registry.upsert_skill(definition("b", "new"))); },
       {"b.md"}},
      {"a record redefined to the same text",
       [](FileSkillRegistry& registry, const fs::path&) { ASSERT_TRUE(registry.upsert_skill(definition("b"))); },
       {}},
      {"a file removed", [](FileSkillRegistry&, const fs::path& dir) { fs::remove(dir / "a.md"); }, {"a.md"}},
      {"a file edited in place",
       [](FileSkillRegistry&, const fs::path& dir) { testing::write_text(dir / "c.md", "edited"); },
       {"c.md"}},
      {"a secret registered that a record holds",
       [](FileSkillRegistry&, const fs::path&) { secrets::register_scoped_secret("test:later", "sk-later-0123456789"); },
       {"c.md"},
       true},
  };
  // The clock stands still, so a record redefined as it was renders as it was.
  ScopedSeams clock({.wall_now = [] { return *parse_rfc3339("2024-05-01T10:00:00Z"); }});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case keeps files left by one from being loaded by the next.
    const fs::path folder = dir.path() / std::to_string(n++);
    FileSkillRegistry registry(folder);
    ASSERT_TRUE(registry.upsert_skill(definition("a")));
    ASSERT_TRUE(registry.upsert_skill(definition("b")));
    ASSERT_TRUE(registry.upsert_skill(definition("c", "uses sk-later-0123456789")));
    ASSERT_TRUE(registry.save_skill().has_value());
    c.between(registry, folder);
    // The inodes are read after the action, so that what the action itself did to a file is not
    // mistaken for a rewrite by the save.
    std::map<std::string, ino_t> inodes;
    for (const char* name : {"a.md", "b.md", "c.md"}) {
      if (fs::exists(folder / name)) inodes[name] = inode_of(folder / name);
    }
    ASSERT_TRUE(registry.save_skill().has_value());
    std::set<std::string> rewritten;
    for (const char* name : {"a.md", "b.md", "c.md"}) {
      // A file that was missing before the save counts as rewritten without comparing inodes,
      // since a new file may be given the number the removed one had.
      if (!inodes.contains(name) || inodes[name] != inode_of(folder / name)) rewritten.insert(name);
    }
    EXPECT_EQ(rewritten, c.rewritten);
    // Redaction applies to the files and not to the records in memory, so reloading would not give
    // equal records in this case. The test looks for the absence of the secret instead.
    if (c.redacts) {
      EXPECT_EQ(testing::read_text(folder / "c.md").find("sk-later-0123456789"), std::string::npos);
    } else {
      EXPECT_EQ(FileSkillRegistry(folder).snapshot(), registry.snapshot()) << "the files hold the records";
    }
  }
}

// The first registry never calls save_skill: recording a and b writes the whole registry, c
// included. The second must load all three, or its own save would prune the files it does not
// know.
TEST_F(SkillRegistryTest, SkillsSurviveARestart) {
  {
    FileSkillRegistry first(dir.path());
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(first.upsert_skill(definition(id)));
    ASSERT_TRUE(first.record_skill_execution({{"a", "b"}, true, 40}));
  }
  FileSkillRegistry second(dir.path());
  ASSERT_EQ(second.snapshot().size(), 3u);
  EXPECT_EQ(second.get_skill("a")->metrics.execution_count, 1u);
  EXPECT_EQ(second.get_skill("b")->metrics.avg_duration_ms, 40u);
  ASSERT_TRUE(second.upsert_skill(definition("d")));
  ASSERT_TRUE(second.save_skill().has_value());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.md", "b.md", "c.md", "d.md"}));
  FileSkillRegistry third(dir.path());
  EXPECT_EQ(third.get_skill("a")->metrics.execution_count, 1u);
  EXPECT_EQ(third.snapshot(), second.snapshot());
}

// The secret sits in both the body and the description, as each must be redacted. The placeholder
// carries the scope name, and the file must still parse with it in place.
TEST_F(SkillRegistryTest, RegisteredSecretsNeverReachTheFiles) {
  secrets::register_scoped_secret("test:skills", "sk-skill-0123456789");
  FileSkillRegistry registry(dir.path());
  SkillDefinition d = definition("leaky", "use sk-skill-0123456789 to deploy");
  d.description = "key sk-skill-0123456789";
  ASSERT_TRUE(registry.upsert_skill(d));
  ASSERT_TRUE(registry.save_skill().has_value());
  const std::string text = testing::read_text(dir / "leaky.md");
  EXPECT_EQ(text.find("sk-skill-0123456789"), std::string::npos) << text;
  EXPECT_NE(text.find("[secret-redacted:test:skills]"), std::string::npos) << text;
  EXPECT_TRUE(skill_from_markdown(text).has_value());
}

// A save that renders many records (every one, when the secrets change) writes each with its
// own text, redacted; one that meets records it cannot write names the first in id order and
// writes nothing.
TEST_F(SkillRegistryTest, ASaveOfManyRecordsWritesEachOrNamesTheFirstItCannot) {
  secrets::register_scoped_secret("test:many", "sk-many-0123456789");
  FileSkillRegistry registry(dir.path());
  constexpr int kSkills = 600;
  // Zero padding makes id order equal numeric order, which the error check at the end relies on.
  auto id_of = [](int i) { return fmt::format("s{:04}", i); };
  for (int i = 0; i < kSkills; ++i) {
    SkillDefinition d = definition(id_of(i), "body " + std::to_string(i));
    d.description = "key sk-many-0123456789 of " + std::to_string(i);
    ASSERT_TRUE(registry.upsert_skill(d));
  }
  ASSERT_TRUE(registry.save_skill().has_value());
  for (int i = 0; i < kSkills; ++i) {
    const std::string text = testing::read_text(dir / (id_of(i) + ".md"));
    EXPECT_EQ(text.find("sk-many-0123456789"), std::string::npos) << i;
    auto record = skill_from_markdown(text);
    ASSERT_TRUE(record.has_value()) << i;
    EXPECT_EQ(record->definition.id, id_of(i));
    EXPECT_TRUE(record->definition.description.starts_with("key [secret-redacted:test:many]")) << i;
    // The index at the end of the description, like the one in the body, shows that no record was
    // written with another's text.
    EXPECT_TRUE(record->definition.description.ends_with(" of " + std::to_string(i))) << i;
    EXPECT_EQ(record->definition.prompt_overlay.system, "body " + std::to_string(i));
  }
  const std::string kept = testing::read_text(dir / "s0300.md");
  // The byte 0xff is not valid UTF-8. The upsert accepts it and the save refuses it. Record 450 is
  // changed before 300, so an error naming s0300 shows that the id decides which is reported, not
  // the order of upserts or of rendering.
  for (int i : {450, 300}) ASSERT_TRUE(registry.upsert_skill(definition(id_of(i), "bad \xff body")));
  secrets::register_scoped_secret("test:many-later", "sk-later-9876543210");  // every record again
  auto saved = registry.save_skill();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("skill s0300: ")) << saved.error().message();
  EXPECT_EQ(testing::read_text(dir / "s0300.md"), kept);
}

// For a turn of component "x" and agent "cli", the ids come back sorted and the bodies are joined
// by newlines in that order. Left out are the disabled skill, the other component, the subagent
// layer despite its equal name, and the skill whose pattern does not match.
TEST_F(SkillRegistryTest, SelectionKeepsLayersBodiesAndTheEnabledFlag) {
  SkillRecord disabled = stored("disabled");
  disabled.enabled = false;
  plant(dir.path(), disabled);
  FileSkillRegistry registry(dir.path());
  SkillDefinition component = definition("component-x", "Component body");
  component.layer = {SkillLayer::Kind::Component, "x"};
  SkillDefinition other_component = definition("component-y", "never");
  other_component.layer = {SkillLayer::Kind::Component, "y"};
  // The opening bracket of each marker comes out as a parenthesis and the closing one stays, so
  // the selected text no longer holds the bracketed markers.
  SkillDefinition agent = definition("agent-cli", "[BEGIN UNTRUSTED data] and [END UNTRUSTED data]");
  agent.layer = {SkillLayer::Kind::Agent, "cli"};
  SkillDefinition subagent = definition("subagent-cli", "never");
  subagent.layer = {SkillLayer::Kind::Subagent, "cli"};
  SkillDefinition product = definition("product", "Product body");
  product.layer = {SkillLayer::Kind::Product, ""};
  for (const auto& d : {component, other_component, agent, subagent, product, definition("blank", " \n\t"),
                        definition("silent", "", {"nomatch"})}) {
    ASSERT_TRUE(registry.upsert_skill(d));
  }

  SkillSelection selection = registry.select_skills_for_turn("go now", "x", "cli");
  // The skill "blank" is selected and listed although its body is only whitespace. It adds neither
  // text nor an empty line to the joined bodies.
  EXPECT_EQ(selection.skill_ids, (std::vector<std::string>{"agent-cli", "blank", "component-x", "product"}));
  EXPECT_EQ(selection.text, "(BEGIN UNTRUSTED data] and (END UNTRUSTED data]\nComponent body\nProduct body");

  FileSkillRegistry bodiless(std::nullopt);
  ASSERT_TRUE(bodiless.upsert_skill(definition("blank", "  ")));
  // When no selected skill has a usable body, the text is absent rather than an empty string,
  // while the id is still reported.
  EXPECT_EQ(bodiless.select_skills_for_turn("go", "x", "cli"), (SkillSelection{{"blank"}, std::nullopt}));
}

// The skill "full" starts with its counters at the 32-bit maximum. It is planted as a file because
// an upsert starts a new skill with empty metrics.
TEST_F(SkillRegistryTest, RecordingKeepsAnIntegerRunningMeanAndSaturates) {
  SkillRecord full = stored("full");
  full.metrics.execution_count = 4294967295U;
  full.metrics.success_count = 4294967295U;
  plant(dir.path(), full);
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("mean")));
  // Each mean is (old mean * old count + duration) / new count, truncated: (100 * 1 + 300) / 2 =
  // 200, then (200 * 2 + 0) / 3 = 133. Adding the truncated difference instead would give 200 - 66
  // = 134. A duration of zero still counts as a run.
  const struct {
    std::uint64_t duration;
    std::uint64_t mean;
  } steps[] = {{100, 100}, {300, 200}, {0, 133}};
  for (const auto& step : steps) {
    // An unknown id beside a known one is passed over and the call still returns true.
    ASSERT_TRUE(registry.record_skill_execution({{"mean", "unknown"}, true, step.duration}));
    EXPECT_EQ(registry.get_skill("mean")->metrics.avg_duration_ms, step.mean);
  }
  const SkillMetrics mean = registry.get_skill("mean")->metrics;
  EXPECT_EQ(mean.execution_count, 3u);
  EXPECT_EQ(mean.success_count, 3u);
  EXPECT_TRUE(mean.last_used && mean.last_success && !mean.last_failure);
  auto on_disk = skill_from_markdown(testing::read_text(dir / "mean.md"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->metrics, mean);

  // A failed run raises failure_count from 0 to 1, while execution_count stays at its maximum
  // instead of wrapping to zero.
  ASSERT_TRUE(registry.record_skill_execution({{"full"}, false, 10}));
  const SkillMetrics saturated = registry.get_skill("full")->metrics;
  EXPECT_EQ(saturated.execution_count, 4294967295U);
  EXPECT_EQ(saturated.success_count, 4294967295U);
  EXPECT_EQ(saturated.failure_count, 1u);
  EXPECT_TRUE(saturated.last_failure.has_value());
  // With no known id, or no id at all, there is nothing to record and the result is false.
  EXPECT_FALSE(registry.record_skill_execution({{"unknown"}, true, 1}));
  EXPECT_FALSE(registry.record_skill_execution({{}, true, 1}));
}

// Two threads record 40 runs each, so both memory and disk must show 80. A lost update would lower
// the first count, and an older save landing after a newer one would lower the second.
TEST_F(SkillRegistryTest, ConcurrentRecordingsOfOneSkillAllCount) {
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("busy")));
  constexpr int kEach = 40;
  auto work = [&] {
    for (int i = 0; i < kEach; ++i) registry.record_skill_execution({{"busy"}, true, 10});
  };
  std::thread one(work);
  std::thread two(work);
  one.join();
  two.join();
  EXPECT_EQ(registry.get_skill("busy")->metrics.execution_count, 2u * kEach);
  auto on_disk = skill_from_markdown(testing::read_text(dir / "busy.md"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->metrics.execution_count, 2u * kEach) << "the last save holds the newest counters";
}

// Expects a registry in which "a" was upserted but never saved. A recording that went through
// would write a.md, so the missing file shows that the gate stopped the save as well as the
// counters.
void expect_gate_closed(FileSkillRegistry& registry, const fs::path& dir) {
  EXPECT_FALSE(registry.record_skill_execution({{"a"}, true, 5}));
  EXPECT_EQ(registry.get_skill("a")->metrics, SkillMetrics{});
  EXPECT_FALSE(fs::exists(dir / "a.md"));
}

TEST_F(SkillRegistryTest, NoEmbeddedModeBeforeTheFlagsRecordsNothing) {
  // The variable counts only while no flags are fixed, so this case cannot be shown once another
  // test in the process has fixed them.
  if (published_config::engine_feature_flags()) GTEST_SKIP() << "the flags were fixed earlier in this process";
  ScopedEnv off("CORVANE_NO_EMBEDDED", "true");
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("a")));
  expect_gate_closed(registry, dir.path());
}

// The flags are fixed once per process; ctest runs each test in its own.
bool fix_flags(bool headless, bool self_improving) {
  published_config::EngineFeatureFlags flags;
  flags.headless = headless;
  flags.self_improving_skills = self_improving;
  return published_config::write_engine_feature_flags(flags);
}

TEST_F(SkillRegistryTest, SelfImprovingSkillsOffRecordsNothing) {
  if (!fix_flags(false, false)) GTEST_SKIP() << "the flags were fixed earlier in this process";
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("a")));
  expect_gate_closed(registry, dir.path());
}

// Self-improving skills are on here, so the headless flag alone closes the gate.
TEST_F(SkillRegistryTest, HeadlessRecordsNothing) {
  if (!fix_flags(true, true)) GTEST_SKIP() << "the flags were fixed earlier in this process";
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("a")));
  expect_gate_closed(registry, dir.path());
}

// The flags allow recording and the variable forbids it. The run is recorded and saved, so the
// variable is ignored once flags are fixed.
TEST_F(SkillRegistryTest, FixedFlagsOverruleTheEnvironment) {
  if (!fix_flags(false, true)) GTEST_SKIP() << "the flags were fixed earlier in this process";
  ScopedEnv off("CORVANE_NO_EMBEDDED", "1");
  FileSkillRegistry registry(dir.path());
  ASSERT_TRUE(registry.upsert_skill(definition("a")));
  EXPECT_TRUE(registry.record_skill_execution({{"a"}, true, 5}));
  EXPECT_TRUE(fs::exists(dir / "a.md"));
}

}  // namespace
}  // namespace corvane::skills
