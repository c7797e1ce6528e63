// `corvane serve` over damaged learning stores, a bad `.mcp.json` and settings it cannot use:
// each row starts the built engine once, damages a file before the start or while it serves
// (between two saves of its memory), and checks the line on standard error, that the engine
// links and stops cleanly, and what became of the file: kept aside, or left as it is, never
// replaced by an empty one.

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/serve_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Memory on, saved every second, so that a row sees two saves within a few seconds.
const std::vector<std::string> kMemoryOn = {"CORVANE_MEMORY=1", "CORVANE_MEMORY_SAVE_SECS=1"};
const std::string kBytes("\xff\xfe\x00\x01 not a document", 20);

// The served configuration's memory folder (configuration cfg-e2e, version 1).
fs::path memory_dir(const ServeRun& run) { return run.home() / "config-state" / "cfg-e2e" / "1" / "memory"; }
fs::path patterns(const ServeRun& run) { return memory_dir(run) / "memory_v2" / "patterns.json"; }
fs::path playbooks(const ServeRun& run) { return memory_dir(run) / "memory_v2" / "playbooks.json"; }
fs::path facts(const ServeRun& run) { return memory_dir(run) / "semantic_facts.json"; }
fs::path variants(const ServeRun& run) { return memory_dir(run) / "prompt_variants.json"; }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
}

struct StoreRow {
  const char* name;
  std::function<void(const ServeRun&)> damage;  // before the start
  std::vector<std::string> env;
  std::vector<std::string> said;                 // each contained in some standard-error line
  // Once linked: damage while serving, then wait for what it says (none for rows without).
  std::function<void(ServeRun&)> serving = nullptr;
  std::function<void(const ServeRun&)> kept = nullptr;  // at the end: what became of the file
};

// Writes `content` over the store at `path` once the engine saved it, and waits until the next
// save said what it found.
std::function<void(ServeRun&)> damage_between_saves(std::function<fs::path(const ServeRun&)> path,
                                                    std::string content, std::string said) {
  return [=](ServeRun& run) {
    ASSERT_TRUE(eventually([&] { return fs::exists(path(run)); }, 30s)) << path(run);
    write_text(path(run), content);
    EXPECT_TRUE(run.engine().wait_for_stderr(said, 15s))
        << said << " in " << ::testing::PrintToString(run.engine().stderr_lines());
  };
}

// The damaged bytes are kept whole beside a store that is written afresh.
std::function<void(const ServeRun&)> kept_aside(std::function<fs::path(const ServeRun&)> path, std::string content) {
  return [=](const ServeRun& run) {
    EXPECT_EQ(read_text(path(run).string() + ".corrupt"), content);
    EXPECT_TRUE(eventually([&] { return fs::exists(path(run)); }, 15s)) << "the store is saved again";
  };
}

// Writes bytes over `path` after each of `times` saves, as a sync tool restoring a bad copy
// does; the copies kept beside it are bounded, the removal said.
std::function<void(ServeRun&)> damage_again_and_again(std::function<fs::path(const ServeRun&)> path, int times) {
  return [=](ServeRun& run) {
    const std::string name = path(run).filename().string();
    for (int n = 1; n <= times; ++n) {
      ASSERT_TRUE(eventually([&] { return fs::exists(path(run)); }, 30s)) << path(run);
      write_text(path(run), kBytes);
      const std::string aside = n == 1 ? name + ".corrupt" : name + "." + std::to_string(n) + ".corrupt";
      ASSERT_TRUE(run.engine().wait_for_stderr("kept it as " + aside, 15s))
          << aside << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    EXPECT_TRUE(run.engine().wait_for_stderr(
        path(run).string() + " was damaged again; its older kept copies are removed: the first (" + name +
            ".corrupt) and the 3 most recent, at most 8 MiB together, are kept",
        15s))
        << ::testing::PrintToString(run.engine().stderr_lines());
  };
}

// The copies beside `path`: its first and the three most recent of `times`.
std::function<void(const ServeRun&)> bounded_copies(std::function<fs::path(const ServeRun&)> path, int times) {
  return [=](const ServeRun& run) {
    const std::string name = path(run).filename().string();
    std::set<std::string> copies;
    for (const auto& entry : fs::directory_iterator(path(run).parent_path())) {
      const std::string entry_name = entry.path().filename().string();
      if (entry_name.starts_with(name + ".") && entry_name.ends_with(".corrupt")) copies.insert(entry_name);
    }
    std::set<std::string> expected = {name + ".corrupt"};
    for (int n = times - 2; n <= times; ++n) expected.insert(name + "." + std::to_string(n) + ".corrupt");
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(read_text(path(run).string() + ".corrupt"), kBytes);
  };
}

fs::path roles(const ServeRun& run) { return run.home() / "config" / "roles.json"; }

// A file of a newer version stays byte for byte, through every save.
std::function<void(const ServeRun&)> left_as_is(std::function<fs::path(const ServeRun&)> path, std::string content) {
  return [=](const ServeRun& run) {
    std::this_thread::sleep_for(2500ms);  // two more saves
    EXPECT_EQ(read_text(path(run)), content);
    EXPECT_FALSE(fs::exists(path(run).string() + ".corrupt"));
  };
}

TEST(ServeE2eDamagedStores, EachStoreAndSettingIsSaidAndNothingIsLost) {
  const std::string newer_patterns = R"({"version": 999, "patterns": [], "future": true})";
  const std::string newer_playbooks = R"({"version": 999, "playbooks": []})";
  const std::string bad_facts = R"([{"id": "f1", "category": "pref)";
  const std::string newer_roles = R"({"version": 999, "agent": {"kind": "embedded", "id": "x"}, "scout": {}})";
  const std::string large_roles = "{\"agent\": {\"kind\": \"embedded\", \"id\": \"x\"}}" + std::string(2u << 20, ' ');
  const std::string two_servers = R"({"mcpServers": {"five": {"command": 5}, "ok": {"url": "http://127.0.0.1:9/mcp"}}})";
  const std::vector<StoreRow> rows = {
      {"patterns.json of bytes before the start",
       [&](const ServeRun& run) { write_file(patterns(run), kBytes); }, kMemoryOn,
       {"/memory_v2/patterns.json could not be read (", "kept it as patterns.json.corrupt"}, nullptr,
       kept_aside(patterns, kBytes)},
      {"semantic_facts.json cut short before the start",
       [&](const ServeRun& run) { write_file(facts(run), bad_facts); }, kMemoryOn,
       {"/semantic_facts.json could not be read (", "kept it as semantic_facts.json.corrupt"}, nullptr,
       kept_aside(facts, bad_facts)},
      {"patterns.json of a newer version before the start",
       [&](const ServeRun& run) { write_file(patterns(run), newer_patterns); }, kMemoryOn,
       {"/memory_v2/patterns.json is of version 999, newer than this engine reads (1); it is left as it is and the "
        "behaviour patterns are not saved in this process"},
       nullptr, left_as_is(patterns, newer_patterns)},
      {"playbooks.json of bytes while serving", nullptr, kMemoryOn, {},
       damage_between_saves(playbooks, kBytes, "kept it as playbooks.json.corrupt"), kept_aside(playbooks, kBytes)},
      {"prompt_variants.json of bad JSON while serving", nullptr, kMemoryOn, {},
       damage_between_saves(variants, "[1,]", "kept it as prompt_variants.json.corrupt"),
       kept_aside(variants, "[1,]")},
      {"playbooks.json of a newer version while serving", nullptr, kMemoryOn, {},
       damage_between_saves(playbooks, newer_playbooks, "/memory_v2/playbooks.json is of version 999"),
       left_as_is(playbooks, newer_playbooks)},
      {"a .mcp.json with a trailing comma",
       [](const ServeRun& run) { write_text(run.home() / ".mcp.json", R"({"mcpServers": {"a": {"command": "a"},}})"); },
       {},
       {"/.mcp.json could not be read (", " at line 1 column ", "); none of its MCP servers start"},
       nullptr,
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / ".mcp.json"), R"({"mcpServers": {"a": {"command": "a"},}})");
       }},
      {"a .mcp.json server whose command is a number",
       [&](const ServeRun& run) { write_text(run.home() / ".mcp.json", two_servers); },
       {},
       {"/.mcp.json: MCP server 'five' is not started: \"command\" is not a string",
        // The valid server beside it is still started (and fails, nobody answers there).
        "[mcp] server 'ok'"},
       nullptr,
       nullptr},
      {"a trust.json that is not a list of directories",
       [](const ServeRun& run) { write_text(run.home() / "trust.json", "[\"/srv\""); }, {},
       {"/trust.json could not be read (not a list of trusted directories); no directory counts as trusted"}, nullptr,
       [](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "trust.json"), "[\"/srv\""); }},
      {"an lmd_rollout.json with an unknown stage",
       [](const ServeRun& run) { write_file(run.home() / "config" / "lmd_rollout.json", R"({"stage": "always"})"); },
       {},
       {"/config/lmd_rollout.json could not be read (not a record {\"stage\": \"observe\", \"enforce\" or "
        "\"mandatory\"}); the rollout stage is observe"},
       nullptr,
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / "config" / "lmd_rollout.json"), R"({"stage": "always"})");
       }},
      {"a models alias.json that does not read",
       [](const ServeRun& run) { write_file(run.home() / "models" / "alias.json", "{\"aliases\": ["); }, {},
       {"/models/alias.json could not be read (not a table of model aliases); kept it as alias.json.corrupt"}, nullptr,
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / "models" / "alias.json.corrupt"), "{\"aliases\": [");
       }},
      {"playbooks.json damaged again and again while serving", nullptr, kMemoryOn, {},
       damage_again_and_again(playbooks, 6), bounded_copies(playbooks, 6)},
      {"a roles.json with a member no form knows",
       [](const ServeRun& run) { write_file(roles(run), R"({"agent": {"kind": "embedded", "id": "x"}, "futureRole": 1})"); },
       {},
       {"/config/roles.json could not be read (unknown member \"futureRole\"); kept it as roles.json.corrupt; the new "
        "bindings are written in its place"},
       nullptr,
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(roles(run).string() + ".corrupt"),
                   R"({"agent": {"kind": "embedded", "id": "x"}, "futureRole": 1})");
       }},
      {"a roles.json far larger than a table of bindings",
       [&](const ServeRun& run) { write_file(roles(run), large_roles); }, {},
       {"/config/roles.json could not be read (" + std::to_string(large_roles.size()) +
        " bytes, more than a table of role bindings holds (1048576 at most)); kept it as roles.json.corrupt"},
       nullptr, [&](const ServeRun& run) { EXPECT_EQ(read_text(roles(run).string() + ".corrupt"), large_roles); }},
      {"a roles.json of a newer version",
       [&](const ServeRun& run) { write_file(roles(run), newer_roles); }, {},
       {"/config/roles.json is of version 999, newer than this engine reads (1); it is left as it is and the role "
        "bindings are not saved in this process"},
       nullptr, left_as_is(roles, newer_roles)},
      {"switches and numbers the settings reader refuses",
       nullptr,
       {"CORVANE_MEMORY=maybe", "CORVANE_RESEARCH=no thanks", "CORVANE_RESOURCE_FRACTION=2.5",
        "CORVANE_LOG_LEVEL=loud"},
       // The published configuration turns memory on: the refused value is still said.
       {"CORVANE_MEMORY=maybe is not 1 or 0; using off", "memory: PER-CONFIG + REHYDRATED (config memoryEnabled)",
        "CORVANE_RESEARCH=no thanks is not 1 or 0; using on",
        "CORVANE_RESOURCE_FRACTION=2.5 is not a fraction above 0 and at most 1; using the published resource caps",
        "CORVANE_LOG_LEVEL=loud is not debug, info, warn or error; using info"}},
  };
  for (const StoreRow& row : rows) {
    SCOPED_TRACE(row.name);
    ServeRun run;
    run.publish(demo_config());
    if (row.damage) row.damage(run);
    run.start_engine(row.env);
    const auto linked = run.await_link();
    ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
    for (const std::string& text : row.said) {
      EXPECT_TRUE(run.engine().wait_for_stderr(text, 15s))
          << text << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    if (row.serving) row.serving(run);
    if (row.kept) row.kept(run);
    ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
    EXPECT_EQ(run.engine().wait_exit(30s), 0) << ::testing::PrintToString(run.engine().stderr_lines());
  }
}

}  // namespace
}  // namespace corvane::testing
