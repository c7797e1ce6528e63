// `corvane serve` over damaged learning stores, a bad `.mcp.json` and settings it cannot use:
// each row starts the built engine once, damages a file before the start or while it serves
// (between two saves of its memory), and checks the line on standard error, that the engine
// links and stops cleanly, and what became of the file: kept aside, or left as it is, never
// replaced by an empty one. Homes that cannot be the home and command lines that ask for no
// serving start nothing at all.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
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
// The length is given because the third byte is zero: built from the pointer alone, the string
// would end after two bytes. The first byte, 0xff, occurs in no UTF-8 text, so this cannot pass
// for a JSON document.
const std::string kBytes("\xff\xfe\x00\x01 not a document", 20);

// The served configuration's memory folder (configuration cfg-e2e, version 1).
fs::path memory_dir(const ServeRun& run) { return run.home() / "config-state" / "cfg-e2e" / "1" / "memory"; }
// This and the paths below are functions of the run because each run has its own home. The helpers
// take the function itself and call it once the run exists, which lets the table of rows name a
// store before there is any folder for it.
fs::path patterns(const ServeRun& run) { return memory_dir(run) / "memory_v2" / "patterns.json"; }
fs::path playbooks(const ServeRun& run) { return memory_dir(run) / "memory_v2" / "playbooks.json"; }
fs::path facts(const ServeRun& run) { return memory_dir(run) / "semantic_facts.json"; }
fs::path variants(const ServeRun& run) { return memory_dir(run) / "prompt_variants.json"; }

// Makes the parent folders first, for stores that lie several levels below a home in which the
// engine has not yet run.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
}

// The steps run in the order of the fields: damage, start, the expected lines, `serving`, `kept`,
// and the stop signal. Rows are filled by position, and those that need no later step simply end
// early and take the defaults.
struct StoreRow {
  const char* name;
  std::function<void(const ServeRun&)> damage;  // before the start
  std::vector<std::string> env;
  // Texts may hold "{root}", which the loop replaces. They are looked for one by one, so a message
  // whose middle varies, such as a parser's own words, is given as its fixed pieces.
  std::vector<std::string> said;                 // each contained in some standard-error line
  // Once linked: damage while serving, then wait for what it says (none for rows without).
  std::function<void(ServeRun&)> serving = nullptr;
  // Called after `serving`, so it sees the result of damage done at run time as well as of damage
  // done before the start.
  std::function<void(const ServeRun&)> kept = nullptr;  // at the end: what became of the file
  int stop_signal = SIGTERM;
};

// "{root}" in a row's settings and lines: the run's own temporary folder, whatever its length.
std::string at_root(std::string text, const ServeRun& run) {
  // Replaces six characters, the length of the mark, and searches again from the beginning, so
  // several marks in one text are handled. With a root of /tmp/r, "{root}/home" becomes
  // "/tmp/r/home". The loop ends only if the root's own path does not contain the mark.
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, run.root().path().string());
  return text;
}

// Works on its own copy of the list, so the row keeps its marks and the table stays as written.
std::vector<std::string> at_root(std::vector<std::string> texts, const ServeRun& run) {
  for (std::string& text : texts) text = at_root(std::move(text), run);
  return texts;
}

// The serving process may write no core file and cannot be dumped: its core limit is 0.
void no_core_file(ServeRun& run) {
  // Read from the kernel's table for the engine's process id, so the engine has to be running
  // still: the row calls this as `serving`, before the stop signal.
  std::ifstream limits("/proc/" + std::to_string(run.engine().pid()) + "/limits");
  std::string line;
  // The body is empty on purpose: the condition reads, and the loop stops with the wanted line
  // still in `line`.
  while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
  }
  // The label itself contains spaces, so it is cut off by length before the rest is split into
  // words; what follows it are the soft limit, the hard limit and the unit.
  std::istringstream words(line.substr(std::string_view("Max core file size").size()));
  std::string soft, hard;
  words >> soft >> hard;
  // Both have to be 0. With the soft limit alone at 0, the process could raise it again up to the
  // hard one.
  EXPECT_EQ(soft + " " + hard, "0 0") << line;
}

// Writes `content` over the store at `path` once the engine saved it, and waits until the next
// save said what it found.
std::function<void(ServeRun&)> damage_between_saves(std::function<fs::path(const ServeRun&)> path,
                                                    std::string content, std::string said) {
  // The arguments are copied into the returned function, which is kept in a row and called after
  // this one has returned.
  return [=](ServeRun& run) {
    // The file's existence is the sign that the engine has saved once. Writing before that would
    // test damage found at the first save and not damage between two of them.
    ASSERT_TRUE(eventually([&] { return fs::exists(path(run)); }, 30s)) << path(run);
    write_text(path(run), content);
    // Waiting for the line before returning also gives the later `kept` step its order: the engine
    // has met the damage by the time the files are looked at.
    EXPECT_TRUE(run.engine().wait_for_stderr(said, 15s))
        << said << " in " << ::testing::PrintToString(run.engine().stderr_lines());
  };
}

// The damaged bytes are kept whole beside a store that is written afresh.
std::function<void(const ServeRun&)> kept_aside(std::function<fs::path(const ServeRun&)> path, std::string content) {
  return [=](const ServeRun& run) {
    // Compares the whole content, so a copy that was cut short or decoded and written again would
    // not pass.
    EXPECT_EQ(read_text(path(run).string() + ".corrupt"), content);
    // The store may be missing for a moment between being set aside and the next save, hence the
    // wait and not a single look.
    EXPECT_TRUE(eventually([&] { return fs::exists(path(run)); }, 15s)) << "the store is saved again";
  };
}

// Writes bytes over `path` after each of `times` saves, as a sync tool restoring a bad copy
// does; the copies kept beside it are bounded, the removal said.
std::function<void(ServeRun&)> damage_again_and_again(std::function<fs::path(const ServeRun&)> path, int times) {
  return [=](ServeRun& run) {
    const std::string name = path(run).filename().string();
    for (int n = 1; n <= times; ++n) {
      // Each round waits until the store is there again, because the damaged one was set aside in
      // the round before. Writing into the gap would not be damage to a saved store.
      ASSERT_TRUE(eventually([&] { return fs::exists(path(run)); }, 30s)) << path(run);
      write_text(path(run), kBytes);
      // The first copy carries no number and later ones carry theirs: playbooks.json.corrupt, then
      // playbooks.json.2.corrupt, playbooks.json.3.corrupt and so on.
      const std::string aside = n == 1 ? name + ".corrupt" : name + "." + std::to_string(n) + ".corrupt";
      // Damage must be noticed before the next is written, or two rounds would merge into one and
      // the number expected next would not come. That is also why this is ASSERT: later rounds
      // mean nothing once one was missed.
      ASSERT_TRUE(run.engine().wait_for_stderr("kept it as " + aside, 15s))
          << aside << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    // Names the full path and the rule for what is kept, so that someone who finds numbers missing
    // among the copies can learn why from the log.
    EXPECT_TRUE(run.engine().wait_for_stderr(
        path(run).string() + " was damaged again; its older kept copies are removed: kept are the first (" + name +
            ".corrupt) and the newest whatever their size, and at most 2 more of the most recent while the recent "
            "ones hold at most 8 MiB together",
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
      // The dot after the name leaves out longer names that merely begin alike, and the ending
      // leaves out the store itself, so just the kept copies of this one store are collected.
      if (entry_name.starts_with(name + ".") && entry_name.ends_with(".corrupt")) copies.insert(entry_name);
    }
    std::set<std::string> expected = {name + ".corrupt"};
    // With 6 rounds this adds the numbers 4, 5 and 6; with the unnumbered first copy that makes
    // four, and 2 and 3 must be gone. The copies are a few bytes each, so the limit of 8 MiB plays
    // no part and the limit on their count decides. `times` must be at least 4 for the numbers to
    // start above the first copy.
    for (int n = times - 2; n <= times; ++n) expected.insert(name + "." + std::to_string(n) + ".corrupt");
    // Compares whole sets, so a copy too many fails as well as one that was removed too early.
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(read_text(path(run).string() + ".corrupt"), kBytes);
  };
}

// Lies under the home's config folder and not in the memory folder of the served configuration,
// unlike the stores above.
fs::path roles(const ServeRun& run) { return run.home() / "config" / "roles.json"; }

// A file of a newer version stays byte for byte, through every save.
std::function<void(const ServeRun&)> left_as_is(std::function<fs::path(const ServeRun&)> path, std::string content) {
  return [=](const ServeRun& run) {
    // A fixed pause, because the right outcome is that nothing happens and there is no event to
    // wait for. With a save every second, 2.5 seconds leave room for two of them.
    std::this_thread::sleep_for(2500ms);  // two more saves
    EXPECT_EQ(read_text(path(run)), content);
    // No copy is expected either: a newer file is not damaged, so setting it aside would take it
    // from the newer engine that can read it.
    EXPECT_FALSE(fs::exists(path(run).string() + ".corrupt"));
  };
}

// The rows cover two answers to a file that cannot be used: stores the engine must write again are
// copied aside first, while newer files, links and some settings files stay where they are. Each
// row checks the one that applies to its file.
TEST(ServeE2eDamagedStores, EachStoreAndSettingIsSaidAndNothingIsLost) {
  // A valid document whose version is beyond the engine's own. The extra member shows the danger:
  // an engine that read it and saved it again would drop what it does not know.
  const std::string newer_patterns = R"({"version": 999, "patterns": [], "future": true})";
  const std::string newer_playbooks = R"({"version": 999, "playbooks": []})";
  // Ends inside a string, as a file does when its writing was broken off.
  const std::string bad_facts = R"([{"id": "f1", "category": "pref)";
  const std::string newer_roles = R"({"version": 999, "agent": {"kind": "embedded", "id": "x"}, "scout": {}})";
  // A valid table followed by 2 MiB of spaces, which JSON allows at the end. It would therefore
  // parse, and its size alone, 2,097,194 bytes against the 1,048,576 allowed, is the reason for
  // refusing it.
  const std::string large_roles = "{\"agent\": {\"kind\": \"embedded\", \"id\": \"x\"}}" + std::string(2u << 20, ' ');
  // One server is wrong and one is well formed, so the row can tell refusing a single entry from
  // refusing the whole file.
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
         // The text is unchanged, trailing comma included: the engine says what is wrong and
         // leaves the correction to whoever wrote the file.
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
      {"Ctrl-\\ (SIGQUIT) stops as the other stop signals do, and nothing can be dumped", nullptr, {}, {},
       no_core_file, nullptr, SIGQUIT},
      {"a refused folder is named whole, however long the temporary folder",
       [](const ServeRun& run) { write_text(run.root().path() / "journal-file-with-a-name-past-forty-characters", "x"); },
       {"CORVANE_JOURNAL_DIR={root}/journal-file-with-a-name-past-forty-characters"},
       {"CORVANE_JOURNAL_DIR={root}/journal-file-with-a-name-past-forty-characters is not a folder (it names a file); "
        "using {root}/home/journal"}},
      {"settings read by a turn, a tool or the daemon are said at the start", nullptr,
       {"CORVANE_REPLAN=yes", "CORVANE_AI_APPROVAL=true", "CORVANE_SPG_LIVE=off", "CORVANE_THREADS=0",
        "CORVANE_EXTERNAL_CLI_TIMEOUT_SECS=30s", "CORVANE_ONNX_TEMPERATURE=warm", "CORVANE_FLOOR_MODE=OBSERVE",
        "CORVANE_ENV=prod", "CORVANE_UPDATE_CHANNEL= beta", "CORVANE_SESSION_ROUTING=off", "CORVANE_MCP_DENY=,,"},
       {"CORVANE_REPLAN=yes is not 1 or 0; using off", "CORVANE_AI_APPROVAL=true is not 1 or 0; using off",
        "CORVANE_SPG_LIVE=off is not 1 or 0; using on",
        "CORVANE_THREADS=0 is not a whole number above 0 and below 2^32; using ",
        "CORVANE_EXTERNAL_CLI_TIMEOUT_SECS=30s is not a positive whole number of seconds; using ",
        "CORVANE_ONNX_TEMPERATURE=warm is not a number; using 0",
        "CORVANE_FLOOR_MODE=OBSERVE is not enforce, observe or off; using enforce",
        "CORVANE_ENV=prod is not production or development; using development",
        "CORVANE_UPDATE_CHANNEL= beta is not a channel name (letters, digits, '.', '-' or '_'); using it as written",
        "CORVANE_SESSION_ROUTING=off is not 1 or 0; using on",
        "CORVANE_MCP_DENY=,, is not a comma-separated list of tool names; using none"}},
      {"relative folders are kept and said with what they stand for", nullptr,
       {"CORVANE_HOME=rel/home", "CORVANE_JOURNAL_DIR=rel/journal", "CORVANE_LOG_DIR=rel/logs",
        "CORVANE_RUNTIME_DIR=rel/runtime"},
       {"CORVANE_HOME=rel/home is a relative folder; it is taken from the working folder, as {root}/project/rel/home",
        "CORVANE_JOURNAL_DIR=rel/journal is a relative folder; it is taken from the working folder, as "
        "{root}/project/rel/journal",
        "CORVANE_LOG_DIR=rel/logs is a relative folder; it is taken from the working folder, as {root}/project/rel/logs",
        "CORVANE_RUNTIME_DIR=rel/runtime is a relative folder; it is taken from the working folder, as "
        "{root}/project/rel/runtime"}},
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
         // The rollout stage falls back to observe in the running process, while the file keeps
         // the value that was not understood.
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
      // A member that is no role slot once threw every binding of the file away.
      {"a roles.json with a member that is no role slot",
       [](const ServeRun& run) { write_file(roles(run), R"({"agent": {"kind": "embedded", "id": "x"}, "futureRole": 1})"); },
       {},
       {"/config/roles.json: the member \"futureRole\" names no role slot and is ignored",
        "/config/roles.json holds a member the role bindings do not keep (\"futureRole\"); kept it as "
        "roles.json.corrupt and wrote the current bindings"},
       nullptr,
       [](const ServeRun& run) {
         // The copy still holds "futureRole", the member that the newly written bindings leave
         // out, so nothing in the file is lost by rewriting it.
         EXPECT_EQ(read_text(roles(run).string() + ".corrupt"),
                   R"({"agent": {"kind": "embedded", "id": "x"}, "futureRole": 1})");
       }},
      {"a first-generation roles.json",
       [](const ServeRun& run) { write_file(roles(run), R"({"chat": {"kind": "embedded", "id": "x"}})"); }, {},
       {"/config/roles.json is a first-generation table of role bindings; kept it as roles.json.corrupt and wrote the "
        "current bindings"},
       nullptr,
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(roles(run).string() + ".corrupt"), R"({"chat": {"kind": "embedded", "id": "x"}})");
       }},
      {"a roles.json that is a link to a table",
       [](const ServeRun& run) {
         // The table itself is valid, so the link is the sole reason for not saving. The target
         // lies outside the home, and the parent folder has to exist before the link can be made
         // in it.
         write_file(run.root() / "shared-roles.json", R"({"agent": {"kind": "embedded", "id": "x"}})");
         fs::create_directories(roles(run).parent_path());
         fs::create_symlink(run.root() / "shared-roles.json", roles(run));
       },
       {},
       {"/config/roles.json is a symbolic link; it is left as it is and the role bindings are not saved in this "
        "process"},
       nullptr,
       [](const ServeRun& run) {
         // Two ways of going wrong are ruled out: replacing the link by a plain file, as renaming
         // a new file over it would, and writing through it into the shared table.
         EXPECT_TRUE(fs::is_symlink(roles(run)));
         EXPECT_EQ(read_text(run.root() / "shared-roles.json"), R"({"agent": {"kind": "embedded", "id": "x"}})");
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
    // The marks can be replaced only now, since the root folder belongs to the run made for this
    // row. The expected lines below go through the same replacement, so both sides name the same
    // path.
    run.start_engine(at_root(row.env, run));
    const auto linked = run.await_link();
    // Ends the whole test when the engine does not link; the rows after this one are then not
    // tried.
    ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
    for (const std::string& text : at_root(row.said, run)) {
      EXPECT_TRUE(run.engine().wait_for_stderr(text, 15s))
          << text << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    // Before `kept`, as the damage that `kept` judges may be done in here.
    if (row.serving) row.serving(run);
    if (row.kept) row.kept(run);
    // SIGTERM in all rows but the one for SIGQUIT, whose default action would end the process
    // without an orderly stop and, where allowed, with a core file.
    ASSERT_EQ(::kill(run.engine().pid(), row.stop_signal), 0);
    EXPECT_EQ(run.engine().wait_exit(30s), 0) << ::testing::PrintToString(run.engine().stderr_lines());
    // Looked at after the exit, when no further line can come. As the last line it shows that the
    // stop ran to its end and that nothing complained after it.
    EXPECT_EQ(run.engine().stderr_lines().back(), "corvane: stopped");
  }
}

// A home that cannot be the home is one line naming the setting, and a line that asks for a
// usage or the version, or that a command does not take, is answered: neither registers, makes
// a folder or serves.
TEST(ServeE2eDamagedStores, AHomeThatCannotServeOrALineThatAsksNoServingStartsNothing) {
  // Unlike the rows of the test above, these expect the process to end by itself, so they hold an
  // exit code and the start of each output in place of steps to run while serving.
  struct Row {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> args;  // after the program; the key is added to serve's
    int exit_code;
    // An empty text is the start of any output, so rows that leave this empty make no statement
    // about standard output. An empty `stderr_start` is stricter: it asks for no line at all.
    std::string stdout_start;
    std::string stderr_start;  // the one status line (a usage may follow it), or nothing at all
  };
  // A single name of 300 characters, more than the 255 bytes that common Linux file systems allow
  // for one. The expected message is cut at the opening bracket, so the limit it goes on to state
  // is not tied down here.
  const std::string long_name(300, 'n');
  const std::vector<Row> rows = {
      {"a home that is a file", {"CORVANE_HOME={root}/file"}, {"serve"}, 1, "",
       "corvane: cannot start: CORVANE_HOME={root}/file is not a folder (it names a file)"},
      {"a home past the path limit", {"CORVANE_HOME={root}/" + long_name}, {"serve"}, 1, "",
       "corvane: cannot start: CORVANE_HOME is longer than a folder's path may be ("},
      {"serve --help", {}, {"serve", "--help"}, 0, "USAGE:\ncorvane [serve] ", ""},
      {"serve -h after its key", {}, {"serve", "-h"}, 0, "USAGE:\ncorvane [serve] ", ""},
      {"pull --help", {}, {"pull", "--help"}, 0, "USAGE:\ncorvane pull <role> ", ""},
      {"headless -h", {}, {"headless", "-h"}, 0, "USAGE:\ncorvane headless ", ""},
      {"daemon --help", {}, {"daemon", "--help"}, 0, "USAGE:\ncorvane daemon [--mock] ", ""},
      {"daemon with an extra word", {}, {"daemon", "extra"}, 2, "",
       "corvane: daemon: argument 2 is a word daemon does not take"},
      {"--version", {}, {"--version"}, 0, "corvane 0.", ""},
      {"version", {}, {"version"}, 0, "corvane 0.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServeRun run;
    run.publish(demo_config());
    // Written for every row though just the first one points its home at it; the others are not
    // affected by it.
    write_text(run.root().path() / "file", "x");
    std::vector<std::string> args = row.args;
    // Turns {"serve", "--help"} into {"serve", "--key=...", "--help"}. With the key present, a
    // missing key cannot be the reason that nothing was served. front() needs at least one
    // argument, which every row has.
    if (args.front() == "serve") args.insert(args.begin() + 1, std::string("--key=") + kServeAccountKey);
    run.start_engine(at_root(row.env, run), args);
    // No signal is sent and no link awaited: the process has to end by itself, and one that began
    // to serve would run into the 30 seconds. Waiting first also means the output read below is
    // complete.
    EXPECT_EQ(run.engine().wait_exit(30s), row.exit_code) << ::testing::PrintToString(run.engine().stderr_lines());
    const auto lines = run.engine().stderr_lines();
    if (row.stderr_start.empty()) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
      // Must stop here when there is no line, as the next check reads the first one.
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines[0].starts_with(at_root(row.stderr_start, run))) << lines[0];
      // Counts the mark anywhere in a line, so a second status line is found even behind a usage
      // text, which may follow without being counted.
      const auto status_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("corvane: ") != std::string::npos;
      });
      EXPECT_EQ(status_lines, 1) << ::testing::PrintToString(lines);
    }
    std::string out;
    // Joined with line ends again, because an expected start such as "USAGE:" and the command
    // below it runs over two lines.
    for (const auto& line : run.engine().stdout_lines()) out += line + "\n";
    EXPECT_TRUE(out.starts_with(row.stdout_start)) << out;
    // The account service has seen no registration, so the refusal or the answer came before the
    // engine made itself known to anyone.
    EXPECT_TRUE(run.api().registrations().empty());
    // Holds for the rows with a refused CORVANE_HOME too: the engine must not fall back to the
    // usual home without being asked.
    EXPECT_FALSE(fs::exists(run.home())) << "no home is made";
  }
}

}  // namespace
}  // namespace corvane::testing
