// The role bindings files: the current form of roles.json, the first-generation form and
// segments.json migrated into it, what is written back and when, and the reads the stamps
// of both files spare.

#include "routing/role_bindings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/python_json.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::routing {
namespace {

using corvane::testing::read_text;
using corvane::testing::TempDir;
using corvane::testing::write_text;
using model::ModelRef;

ModelRef embedded(const char* id) { return ModelRef{ModelRef::Embedded{id}}; }
ModelRef catalog(const char* id, const char* name) { return ModelRef{ModelRef::Catalog{id, name}}; }

constexpr const char* kCat = R"({"kind": "catalog", "entry_id": "c1", "name": "Cloud One"})";

std::string with_cat(const std::string& pattern) {
  std::string text = pattern;
  for (auto at = text.find("CAT"); at != std::string::npos; at = text.find("CAT")) text.replace(at, 3, kCat);
  return text;
}

SegmentConfig defaults_with(std::initializer_list<std::pair<RoleSlot, ModelRef>> changes) {
  SegmentConfig config = default_segment_config();
  for (const auto& [slot, ref] : changes) set_role_binding(config, slot, ref);
  return config;
}

struct ConfigDir {
  TempDir dir;
  ScopedEnv env{"CORVANE_CONFIG_DIR", dir.path().string()};
  std::filesystem::path roles() const { return dir / "roles.json"; }
  std::filesystem::path segments() const { return dir / "segments.json"; }
};

TEST(RoleBindingsFiles, EmptyObjectIsTheDefaultTable) {
  EXPECT_EQ(*parse_segment_config("{}"), default_segment_config());
  EXPECT_EQ(*parse_segment_config("[]"), default_segment_config());
  const auto defaults = default_segment_config();
  EXPECT_EQ(defaults.binding(RoleSlot::Planner), embedded("planner"));
  EXPECT_EQ(defaults.binding(RoleSlot::Reviewer), embedded("reviewer"));
  EXPECT_EQ(defaults.binding(RoleSlot::Adaptation), embedded("reviewer"));
  EXPECT_EQ(defaults.binding(RoleSlot::Summarizer), embedded("summarization"));
  EXPECT_EQ(defaults.binding(RoleSlot::DeviceUse), embedded("__internal__"));
  EXPECT_EQ(defaults.binding(RoleSlot::Embedder), embedded("embedder"));
  EXPECT_EQ(defaults.binding(RoleSlot::CodeResearcher), embedded("coding"));
  EXPECT_FALSE(parse_role_kind("Agent"));
  EXPECT_FALSE(parse_role_kind("chat"));
  EXPECT_EQ(parse_role_kind("agent"), RoleSlot::Agent);
}

TEST(RoleBindingsFiles, LoadTable) {
  const auto cat = catalog("c1", "Cloud One");
  std::string fifteen = "[";
  for (int i = 0; i < 15; ++i) fifteen += std::string(i ? "," : "") + R"({"kind":"embedded","id":"x"})";
  fifteen += "]";

  const struct {
    const char* what;
    std::optional<std::string> roles;     // none: no roles.json
    std::optional<std::string> segments;  // none: no segments.json
    SegmentConfig expected;
    bool rewritten;  // roles.json holds the table in the current form afterwards
  } cases[] = {
      {"no files", std::nullopt, std::nullopt, default_segment_config(), false},
      {"only agent", with_cat(R"({"agent": CAT})"), std::nullopt, defaults_with({{RoleSlot::Agent, cat}}), false},
      {"repeated planner", with_cat(R"({"planner": CAT, "planner": CAT})"), std::nullopt, default_segment_config(),
       false},
      {"agent null", R"({"agent": null})", std::nullopt, default_segment_config(), false},
      {"first generation chat", with_cat(R"({"chat": CAT})"), std::nullopt, defaults_with({{RoleSlot::Agent, cat}}),
       true},
      {"chat beside agent", with_cat(R"({"chat": CAT, "agent": {"kind": "embedded", "id": "mine"}})"), std::nullopt,
       defaults_with({{RoleSlot::Agent, embedded("mine")}}), false},
      {"only coding", with_cat(R"({"coding": CAT})"), std::nullopt, default_segment_config(), false},
      {"embedded coding, catalog executor",
       with_cat(R"({"coding": {"kind": "embedded", "id": "c"}, "executor": CAT, "chat": null})"), std::nullopt,
       defaults_with({{RoleSlot::Agent, cat}}), true},
      {"every legacy member",
       R"({"chat": {"kind": "catalog", "entry_id": "ch", "name": "Chat"},
           "coding": {"kind": "catalog", "entry_id": "co", "name": "Code"},
           "executor": {"kind": "catalog", "entry_id": "ex", "name": "Exec"},
           "planner": {"kind": "catalog", "entry_id": "pl", "name": "Plan"},
           "reviewer": {"kind": "catalog", "entry_id": "rv", "name": "Review"},
           "research": {"kind": "catalog", "entry_id": "rs", "name": "Research"}, "other": 1})",
       std::nullopt,
       defaults_with({{RoleSlot::Planner, catalog("pl", "Plan")},
                      {RoleSlot::Agent, catalog("co", "Code")},
                      {RoleSlot::Reviewer, catalog("rv", "Review")},
                      {RoleSlot::DocResearcher, catalog("rs", "Research")},
                      {RoleSlot::CodeResearcher, catalog("rs", "Research")}}),
       true},
      // The first form's embedded bindings were once dropped: they are the user's table too.
      {"embedded legacy planner carried over", R"({"image": null, "planner": {"kind": "embedded", "id": "big"}})",
       std::nullopt, defaults_with({{RoleSlot::Planner, embedded("big")}}), true},
      {"embedded legacy coding carried over",
       R"({"chat": null, "coding": {"kind": "embedded", "id": "c"}, "research": {"kind": "embedded", "id": "r"}})",
       std::nullopt,
       defaults_with({{RoleSlot::Agent, embedded("c")},
                      {RoleSlot::DocResearcher, embedded("r")},
                      {RoleSlot::CodeResearcher, embedded("r")}}),
       true},
      // A first-generation text that does not read falls through to the current form.
      {"bad first generation member", R"({"chat": {"kind": "bogus"}})", std::nullopt, default_segment_config(),
       false},
      {"bad first generation planner", with_cat(R"({"chat": CAT, "planner": "x"})"), std::nullopt,
       default_segment_config(), false},
      {"array of two", with_cat(R"([{"kind": "embedded", "id": "a"}, CAT])"), std::nullopt,
       defaults_with({{RoleSlot::ComplexityAnalyzer, embedded("a")}, {RoleSlot::Planner, cat}}), false},
      {"fifteen elements", fifteen, std::nullopt, default_segment_config(), false},
      {"trailing text", with_cat(R"({"agent": CAT} x)"), std::nullopt, default_segment_config(), false},
      {"not json", "{", with_cat(R"({"chat": CAT})"), default_segment_config(), false},
      // segments.json is read only when roles.json cannot be.
      {"segments embedded chat", std::nullopt, R"({"chat": {"kind": "embedded", "id": "c"}})",
       default_segment_config(), true},
      {"segments catalog coding", std::nullopt, with_cat(R"({"coding": CAT, "x": 1})"),
       defaults_with({{RoleSlot::Agent, cat}}), true},
      {"segments array of two", std::nullopt, with_cat(R"([null, CAT])"), defaults_with({{RoleSlot::Agent, cat}}),
       true},
      {"segments array of three", std::nullopt, with_cat(R"([null, CAT, null])"), default_segment_config(), false},
      {"segments repeated chat", std::nullopt, with_cat(R"({"chat": CAT, "chat": CAT})"), default_segment_config(),
       false},
      {"segments not an object", std::nullopt, R"("chat")", default_segment_config(), false},
  };
  for (const auto& c : cases) {
    ConfigDir dir;
    if (c.roles) write_text(dir.roles(), *c.roles);
    if (c.segments) write_text(dir.segments(), *c.segments);
    EXPECT_EQ(load_segment_config(), c.expected) << c.what;
    if (c.rewritten) {
      EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(c.expected)) << c.what;
    } else if (c.roles) {
      EXPECT_EQ(read_text(dir.roles()), *c.roles) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.roles())) << c.what;
    }
    if (c.segments) {
      EXPECT_EQ(read_text(dir.segments()), *c.segments) << c.what;
    }
    // The next load reads the same table (from the rewritten file, when there is one).
    EXPECT_EQ(load_segment_config(), c.expected) << c.what;
  }
}

// A bindings file that does not read is said with what is used instead; a roles.json that does
// not read is kept aside whole when a binding is saved, never written over.
TEST(RoleBindingsFiles, AFileThatDoesNotReadIsSaidAndKeptAsideBeforeASave) {
  ConfigDir dir;
  write_text(dir.roles(), "{\"agent\": ");
  ScopedStatusCapture status;
  EXPECT_EQ(load_segment_config(), default_segment_config());
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find(dir.roles().string() + " could not be read ("), std::string::npos)
      << status.lines()[0];
  EXPECT_NE(status.lines()[0].find("); the built-in role bindings are used"), std::string::npos);
  EXPECT_EQ(read_text(dir.roles()), "{\"agent\": ");
  ASSERT_TRUE(save_segment_config(default_segment_config()));
  EXPECT_EQ(read_text(dir.roles().string() + ".corrupt"), "{\"agent\": ");
  EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(default_segment_config()));
  ASSERT_TRUE(save_segment_config(default_segment_config()));  // a readable file is simply replaced
  EXPECT_FALSE(std::filesystem::exists(dir.roles().string() + ".2.corrupt"));

  ConfigDir legacy;
  write_text(legacy.segments(), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]");
  EXPECT_EQ(load_segment_config(), default_segment_config());
  EXPECT_NE(status.lines().back().find(legacy.segments().string() + " could not be read ("), std::string::npos)
      << status.lines().back();
}

// A roles.json that the current form cannot hold whole (a member no form knows, one far too
// large to be a table) was once rewritten to the defaults at boot with no word and no copy: it
// is said and kept aside. One of a newer version is left as it is, through every save, and the
// saved table is what this process binds.
TEST(RoleBindingsFiles, AFileNotOfThisFormIsSaidAndNeverWrittenOver) {
  const SegmentConfig bound = defaults_with({{RoleSlot::Agent, catalog("c9", "Bound")}});
  const std::string padded = with_cat(R"({"agent": CAT})") + std::string(kMaxRoleBindingsBytes, ' ');
  const struct {
    const char* what;
    std::string text;
    std::string said;
    bool newer;
  } rows[] = {
      {"a version that is no number", with_cat(R"({"version": "two", "agent": CAT})"),
       R"( could not be read ("version" is "two", not 1); the built-in role bindings are used)", false},
      {"a file far larger than a table", padded,
       " could not be read (" + std::to_string(padded.size()) +
           " bytes, more than a table of role bindings holds (1048576 at most)); the built-in role bindings are used",
       false},
      {"a newer version", with_cat(R"({"version": 999, "agent": CAT})"),
       " is of version 999, newer than this engine reads (1); it is left as it is and the role bindings are not "
       "saved in this process",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ConfigDir dir;
    write_text(dir.roles(), row.text);
    ScopedStatusCapture status;
    EXPECT_EQ(load_segment_config(), default_segment_config());
    ASSERT_EQ(status.lines().size(), 1u) << ::testing::PrintToString(status.lines());
    EXPECT_NE(status.lines()[0].find(dir.roles().string() + row.said), std::string::npos) << status.lines()[0];
    ASSERT_TRUE(save_segment_config(bound));
    EXPECT_EQ(load_segment_config(), bound);
    if (row.newer) {
      ASSERT_TRUE(save_segment_config(bound));
      EXPECT_EQ(read_text(dir.roles()), row.text);
      EXPECT_FALSE(std::filesystem::exists(dir.roles().string() + ".corrupt"));
      EXPECT_EQ(status.lines().size(), 1u) << "said once";
    } else {
      EXPECT_EQ(read_text(dir.roles().string() + ".corrupt"), row.text);
      EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(bound));
    }
  }
}

// One member that is no slot name once threw away every binding of the file; members of the
// first form beside the current bindings were dropped by the next save without a word. The
// slot members are used, the others said, and a save keeps the file aside first.
TEST(RoleBindingsFiles, MembersThatAreNoSlotsAreSaidAndKeptInACopyBeforeASave) {
  const auto cat = catalog("c1", "Cloud One");
  const SegmentConfig bound = defaults_with({{RoleSlot::Agent, catalog("c9", "Bound")}});
  const struct {
    const char* what;
    std::string text;
    SegmentConfig table;
    std::string said;  // after the file's name; empty: nothing
  } rows[] = {
      {"an unknown member", with_cat(R"({"agent": CAT, "futureRole": CAT})"), defaults_with({{RoleSlot::Agent, cat}}),
       R"(: the member "futureRole" names no role slot and is ignored)"},
      {"unknown members", with_cat(R"({"x": 1, "planner": CAT, "y": [2]})"), defaults_with({{RoleSlot::Planner, cat}}),
       R"(: the members "x", "y" name no role slot and are ignored)"},
      {"a first-generation member beside agent",
       with_cat(R"({"chat": CAT, "agent": {"kind": "embedded", "id": "mine"}})"),
       defaults_with({{RoleSlot::Agent, embedded("mine")}}),
       R"(: the first-generation member "chat" is ignored beside the current bindings)"},
      {"only slots", with_cat(R"({"agent": CAT})"), defaults_with({{RoleSlot::Agent, cat}}), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ConfigDir dir;
    write_text(dir.roles(), row.text);
    ScopedStatusCapture status;
    EXPECT_EQ(load_segment_config(), row.table);
    EXPECT_EQ(read_text(dir.roles()), row.text) << "a load writes nothing";
    ASSERT_TRUE(save_segment_config(bound));
    EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(bound));
    EXPECT_EQ(load_segment_config(), bound);
    const auto lines = status.lines();
    if (row.said.empty()) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
      EXPECT_FALSE(std::filesystem::exists(dir.roles().string() + ".corrupt"));
      continue;
    }
    EXPECT_EQ(read_text(dir.roles().string() + ".corrupt"), row.text) << "kept whole before the save";
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(dir.roles().string() + row.said), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(dir.roles().string() + " holds "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" the role bindings do not keep ("), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("); kept it as roles.json.corrupt and wrote the current bindings"), std::string::npos)
        << lines[1];
  }
  // The readers of the texts alone ignore such members too.
  EXPECT_EQ(*parse_segment_config(with_cat(R"({"agent": CAT, "futureRole": CAT})")),
            defaults_with({{RoleSlot::Agent, cat}}));
}

// A first-generation roles.json was once migrated with no word and no copy.
TEST(RoleBindingsFiles, AFirstGenerationFileIsMigratedWithALineAndACopy) {
  ConfigDir dir;
  const std::string legacy = with_cat(R"({"chat": CAT, "reviewer": {"kind": "embedded", "id": "strict"}})");
  write_text(dir.roles(), legacy);
  ScopedStatusCapture status;
  const SegmentConfig migrated =
      defaults_with({{RoleSlot::Agent, catalog("c1", "Cloud One")}, {RoleSlot::Reviewer, embedded("strict")}});
  EXPECT_EQ(load_segment_config(), migrated);
  EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(migrated));
  EXPECT_EQ(read_text(dir.roles().string() + ".corrupt"), legacy);
  ASSERT_EQ(status.lines().size(), 1u) << ::testing::PrintToString(status.lines());
  EXPECT_NE(status.lines()[0].find(dir.roles().string() +
                                   " is a first-generation table of role bindings; kept it as roles.json.corrupt and "
                                   "wrote the current bindings"),
            std::string::npos)
      << status.lines()[0];
  EXPECT_EQ(load_segment_config(), migrated);
  EXPECT_EQ(status.lines().size(), 1u) << "the current form needs no copy";
}

// A roles.json that is a link to a table was once replaced by a regular file at the first save.
TEST(RoleBindingsFiles, ALinkIsNeverWrittenOver) {
  const auto cat = catalog("c1", "Cloud One");
  const SegmentConfig bound = defaults_with({{RoleSlot::Agent, catalog("c9", "Bound")}});
  const struct {
    const char* what;
    std::string target;
    SegmentConfig table;
  } rows[] = {
      {"a current table", with_cat(R"({"planner": CAT})"), defaults_with({{RoleSlot::Planner, cat}})},
      {"a first-generation table", with_cat(R"({"chat": CAT})"), defaults_with({{RoleSlot::Agent, cat}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ConfigDir dir;
    TempDir elsewhere;
    write_text(elsewhere / "shared-roles.json", row.target);
    std::filesystem::create_symlink(elsewhere / "shared-roles.json", dir.roles());
    ScopedStatusCapture status;
    EXPECT_EQ(load_segment_config(), row.table);
    ASSERT_TRUE(save_segment_config(bound));
    ASSERT_TRUE(save_segment_config(bound));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.roles()));
    EXPECT_EQ(read_text(elsewhere / "shared-roles.json"), row.target);
    EXPECT_FALSE(std::filesystem::exists(dir.roles().string() + ".corrupt"));
    EXPECT_EQ(load_segment_config(), bound) << "what this process binds";
    ASSERT_EQ(status.lines().size(), 1u) << "said once: " << ::testing::PrintToString(status.lines());
    EXPECT_NE(status.lines()[0].find(dir.roles().string() + " is a symbolic link; it is left as it is and the role "
                                                            "bindings are not saved in this process"),
              std::string::npos)
        << status.lines()[0];
  }
}

TEST(RoleBindingsFiles, MigratedFileReadsWithPython) {
  ConfigDir dir;
  write_text(dir.roles(), with_cat(R"({"chat": CAT, "research": CAT})"));
  load_segment_config();
  std::string text = read_text(dir.roles());
  auto python = corvane::testing::python_sorted_compact_json(text);
  ASSERT_TRUE(python) << python.error().display();
  EXPECT_EQ(*python, json::to_compact(*json::parse(text)));
  EXPECT_EQ(text.rfind("{\n  \"complexityAnalyzer\": {\n    \"kind\": \"embedded\",\n    \"id\": ", 0), 0u);
}

TEST(RoleBindingsFiles, UnwritableDirectoryMigratesAgainAtTheNextLoad) {
  for (bool first_generation : {true, false}) {
    ConfigDir dir;
    const std::string legacy = with_cat(R"({"chat": CAT})");
    write_text(first_generation ? dir.roles() : dir.segments(), legacy);
    const SegmentConfig migrated = defaults_with({{RoleSlot::Agent, catalog("c1", "Cloud One")}});
    {
      corvane::testing::ScopedUnwritableDir locked(dir.dir.path());
      if (!locked.ok()) GTEST_SKIP() << "no way to make a directory unwritable here";
      for (int load = 0; load < 2; ++load) {
        EXPECT_EQ(load_segment_config(), migrated);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.dir.path())) ++files;
        EXPECT_EQ(files, 1u) << "nothing is written";
      }
    }
    // Writable again: the next load saves the migrated table.
    EXPECT_EQ(load_segment_config(), migrated);
    EXPECT_EQ(read_text(dir.roles()), serialize_segment_config(migrated));
    EXPECT_EQ(read_text(first_generation ? dir.roles() : dir.segments()),
              first_generation ? serialize_segment_config(migrated) : legacy);
  }
}

// Rewrites `path` in place with text of the same length and puts its modification time back,
// so only a parse (not its stamp) could tell the files apart.
void swap_text_keeping_stamp(const std::filesystem::path& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(read_text(path).size(), text.size());
  write_text(path, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(RoleBindingsFiles, SegmentsStampIsWatchedWhileASaveKeepsFailing) {
  ConfigDir dir;
  // roles.json is a directory: it cannot be read, and no save can replace it.
  std::filesystem::create_directories(dir.roles());
  write_text(dir.segments(), R"({"chat": {"kind": "catalog", "entry_id": "a1", "name": "A"}})");
  EXPECT_EQ(load_segment_config(), defaults_with({{RoleSlot::Agent, catalog("a1", "A")}}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.roles()));

  // Same stamps: the table read before is kept, the files are not parsed again.
  swap_text_keeping_stamp(dir.segments(), R"({"chat": {"kind": "catalog", "entry_id": "b2", "name": "B"}})");
  EXPECT_EQ(load_segment_config(), defaults_with({{RoleSlot::Agent, catalog("a1", "A")}}));

  // A changed segments.json is seen.
  write_text(dir.segments(), R"({"chat": {"kind": "catalog", "entry_id": "c3", "name": "Cee"}})");
  EXPECT_EQ(load_segment_config(), defaults_with({{RoleSlot::Agent, catalog("c3", "Cee")}}));

  // Once roles.json reads, segments.json no longer counts.
  std::filesystem::remove(dir.roles());
  write_text(dir.roles(), R"({"planner": {"kind": "embedded", "id": "p"}})");
  EXPECT_EQ(load_segment_config(), defaults_with({{RoleSlot::Planner, embedded("p")}}));
}

TEST(RoleBindingsFiles, LegacyReaders) {
  const auto cat = catalog("c1", "Cloud One");
  auto parsed = json::parse(with_cat(R"({"chat": CAT, "coding": null, "image": 1})"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(is_first_generation_roles(*parsed));
  auto legacy = read_legacy_roles_v1(*parsed);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy, (LegacyRolesV1{cat, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  for (const char* text : {R"({"agent": 1, "chat": 1})", R"({"complexityAnalyzer": 1, "video": 1})",
                           R"({"coding": 1})", R"(["chat"])"}) {
    EXPECT_FALSE(is_first_generation_roles(*json::parse(text))) << text;
  }
  for (const char* text : {R"({"audio": 1})", R"({"executor": null})", R"({"video": "x"})"}) {
    EXPECT_TRUE(is_first_generation_roles(*json::parse(text))) << text;
  }

  auto segments = parse_legacy_segments(with_cat(R"([CAT, null])"));
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->chat, cat);
  EXPECT_FALSE(segments->coding);
  EXPECT_EQ(parse_legacy_segments("[null]").error().message(),
            "invalid length 1, expected struct LegacySegments with 2 elements");
}

}  // namespace
}  // namespace corvane::routing
