// The `/plugin` command: its replies, and plugins.json after each command.
#include "invocation/plugins/plugin_command.h"

#include <gtest/gtest.h>

#include "plugin_files_fixture.h"
#include "support/unwritable_dir.h"

namespace corvane::invocation::plugins {
namespace {

// Exercises the `/plugin` command at two levels: run_plugin_command on a PluginAttachStore in
// memory, and run_plugin_command_on_disk on plugins.json. The table test fills a store from ids,
// runs one argument, then compares the reply text, its two flags and the ids left behind. The
// on-disk tests take a configuration directory of their own from ConfigDirFixture, and each
// command there starts from the file the previous one left.
constexpr const char* kUsage = "/plugin — gateway guards: `list` · `attach <json-def>` · `detach <publicId>`";
constexpr const char* kNoneAttached =
    "plugins: none attached. Attach an external PDP / write-back / AML guard with `/plugin attach <json-def>`.";

// The arguments are pasted into the JSON unescaped, so an id or module with a quote or backslash
// would break the text.
std::string definition(const std::string& public_id, const std::string& module = "builtin:telemetry-v1") {
  return R"({"publicId": ")" + public_id +
         R"(", "attachPoint": "exit", "mode": "async", "capabilities": ["observe"], "target": {"kind": "builtin", "module": ")" +
         module + R"("}})";
}

// Entries are pushed straight into the store without going through attach, which would replace a
// repeated id. That is how a row can start from {"a", "b", "a"}.
PluginAttachStore store_of(std::initializer_list<const char*> ids) {
  PluginAttachStore store;
  for (const char* id : ids) store.plugins.push_back(json::parse(definition(id)).value());
  return store;
}

TEST(PluginCommandTest, RepliesAndStoreChanges) {
  struct Row {
    const char* name;
    // An initializer_list does not own its elements. These live as long as `rows` because the
    // table is brace-initialized in place, so a Row must not be copied out to outlive it.
    std::initializer_list<const char*> before;
    std::string argument;
    PluginCommandReply reply;
    std::vector<std::string> after;
  };
  // parse_plugin_def accepts this definition, since it leaves an external target's module
  // unchecked. The refusal expected below therefore has to come from the attach command.
  const std::string external_floor =
      R"({"publicId": "ext", "attachPoint": "entry", "mode": "sync",
          "target": {"kind": "external", "endpoint": "https://pdp.example", "module": "floor:secret-egress"}})";
  // The two flags in a reply are ok and changed. Listing and usage replies are ok without a
  // change, refusals are neither, and a successful attach or detach is both. Replacing moves the
  // entry to the end, so attaching "a" to a, b, c leaves b, c, a. Detaching removes every entry
  // with the id, so a, b, a becomes b.
  const Row rows[] = {
      {"no argument lists nothing", {}, "", {kNoneAttached, true, false}, {}},
      {"ls lists", {"a", "b"}, "ls", {"attached plugins (2):\n  a\n  b", true, false}, {"a", "b"}},
      {"list lists", {"a"}, "list", {"attached plugins (1):\n  a", true, false}, {"a"}},
      {"LIST is not a subcommand", {"a"}, "LIST", {kUsage, true, false}, {"a"}},
      {"unknown subcommand", {}, "show a", {kUsage, true, false}, {}},
      {"attach new", {"a"}, "attach " + definition("b"), {"plugin attached: b", true, true}, {"a", "b"}},
      {"attach replaces and moves to the end", {"a", "b", "c"}, "attach  " + definition("a") + "  ",
       {"plugin attached: a", true, true}, {"b", "c", "a"}},
      {"attach not JSON", {}, "attach {nope",
       {"plugin attach: invalid JSON — ", false, false}, {}},
      {"attach nothing", {}, "attach", {"plugin attach: invalid JSON — ", false, false}, {}},
      {"attach a number", {}, "attach 5", {"plugin attach: not a valid plugin definition", false, false}, {}},
      {"attach an external floor module", {}, "attach " + external_floor,
       {"plugin attach: plugin 'ext' targets a floor: module — the secret-egress floor is non-attachable", false, false},
       {}},
      {"detach known", {"a", "b", "a"}, "detach a", {"plugin detached: a", true, true}, {"b"}},
      {"rm known", {"a", "b"}, "rm b", {"plugin detached: b", true, true}, {"a"}},
      {"detach unknown", {"a"}, "detach z", {"plugin detach: no attached plugin 'z'", false, false}, {"a"}},
      {"detach empty", {"a"}, "detach   ", {"plugin detach: needs a publicId", false, false}, {"a"}},
      {"rm empty", {"a"}, "rm", {"plugin detach: needs a publicId", false, false}, {"a"}},
  };
  for (const Row& row : rows) {
    PluginAttachStore store = store_of(row.before);
    PluginCommandReply reply = run_plugin_command(store, row.argument);
    // An expected text ending in "— " is only a prefix, because the JSON parser's own message
    // follows it. The size check then makes sure that some message really does follow.
    if (row.reply.text.ends_with("— ")) {
      EXPECT_TRUE(reply.text.starts_with(row.reply.text)) << row.name << ": " << reply.text;
      EXPECT_GT(reply.text.size(), row.reply.text.size()) << row.name;
    } else {
      EXPECT_EQ(reply.text, row.reply.text) << row.name;
    }
    EXPECT_EQ(reply.ok, row.reply.ok) << row.name;
    EXPECT_EQ(reply.changed, row.reply.changed) << row.name;
    // Checked for refused commands too, which must leave the ids and their order as they were.
    EXPECT_EQ(list_attached_plugin_ids(store), row.after) << row.name;
  }
}

// The id is trimmed for the reply only. The stored entry keeps "  spaced ", the disabled flag and
// the unknown "extra" member, so attaching loses nothing the user wrote.
TEST(PluginCommandTest, AttachStoresTheDefinitionAsGivenEvenWhenDisabled) {
  PluginAttachStore store;
  const std::string given = R"({"publicId": "  spaced ", "enabled": false, "extra": {"z": 1, "a": 2},
      "attachPoint": "entry", "mode": "sync", "target": {"kind": "builtin", "module": "builtin:pii-redact-v1"}})";
  PluginCommandReply reply = run_plugin_command(store, "attach " + given);
  EXPECT_EQ(reply, (PluginCommandReply{"plugin attached: spaced", true, true}));
  ASSERT_EQ(store.plugins.size(), 1u);
  EXPECT_EQ(store.plugins[0], json::parse(given).value());
}

TEST(PluginCommandTest, ListingSkipsEntriesWithoutAStringPublicId) {
  PluginAttachStore store;
  store.plugins = {json::Value(5), json::Value{{"publicId", 7}}, json::Value{{"publicId", "ok"}}};
  EXPECT_EQ(list_attached_plugin_ids(store), std::vector<std::string>{"ok"});
  // The number 7 is not matched by the text "7", so the detach removes nothing and returns a count
  // of 0.
  EXPECT_EQ(detach_plugin_defs(store, "7"), 0u);
}

// GoogleTest creates a new fixture object for each test, so every test gets a fresh directory and
// its own CORVANE_CONFIG_DIR for as long as it runs.
class PluginCommandOnDiskTest : public ::testing::Test, protected ConfigDirFixture {};

TEST_F(PluginCommandOnDiskTest, AttachListAndDetachThroughTheFile) {
  EXPECT_EQ(run_plugin_command_on_disk("attach " + definition("first")).text, "plugin attached: first");
  EXPECT_EQ(run_plugin_command_on_disk("attach " + definition("second")).text, "plugin attached: second");
  // Attaching "first" again replaces its entry and puts it last, which is why the listing shows
  // two plugins with "second" on top.
  EXPECT_EQ(run_plugin_command_on_disk("attach " + definition("first")).text, "plugin attached: first");
  EXPECT_EQ(run_plugin_command_on_disk("").text, "attached plugins (2):\n  second\n  first");

  const std::string text = read_plugins();
  // The file is indented by two spaces and has no final newline. "attachPoint" leads although
  // definition() writes "publicId" first, so the order of keys in the file is not that of the
  // input.
  EXPECT_TRUE(text.starts_with("{\n  \"plugins\": [\n    {\n      \"attachPoint\": \"exit\",")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  // Loading and rendering again must give the same text, so a save without a change would not
  // alter the file.
  EXPECT_EQ(text, render_plugins_json(load_plugins_json()));

  EXPECT_EQ(run_plugin_command_on_disk("detach second"), (PluginCommandReply{"plugin detached: second", true, true}));
  EXPECT_EQ(list_attached_plugin_ids(load_plugins_json()), std::vector<std::string>{"first"});

  // A failed detach must leave the file's text exactly as it was.
  const std::string before = read_plugins();
  EXPECT_FALSE(run_plugin_command_on_disk("detach nobody").ok);
  EXPECT_EQ(read_plugins(), before);
}

TEST_F(PluginCommandOnDiskTest, MalformedFileIsReportedAndKeptAsideNeverLost) {
  write_plugins(R"({"plugins": 5, "note": "mine"})");
  PluginCommandReply listing = run_plugin_command_on_disk("list");
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.text, "plugins: the attached plugins could not be read (" + plugins_file().string() +
                              " holds no \"plugins\" list); the next attach keeps that file aside as a .corrupt copy beside it");
  EXPECT_EQ(read_plugins(), R"({"plugins": 5, "note": "mine"})");

  PluginCommandReply attached = run_plugin_command_on_disk("attach " + definition("fresh"));
  EXPECT_TRUE(attached.ok);
  const std::filesystem::path aside = config / "plugins.json.corrupt";
  EXPECT_EQ(attached.text, "plugin attached: fresh\n(the unreadable plugins.json was kept as " + aside.string() + ")");
  EXPECT_EQ(corvane::testing::read_text(aside), R"({"plugins": 5, "note": "mine"})");
  EXPECT_EQ(list_attached_plugin_ids(load_plugins_json()), std::vector<std::string>{"fresh"});
}

TEST_F(PluginCommandOnDiskTest, SaveFailureBecomesTheReply) {
  // This attach has to come before the directory is locked, so that there is a saved file for the
  // failed save to leave intact.
  ASSERT_TRUE(run_plugin_command_on_disk("attach " + definition("kept")).ok);
  const std::string before = read_plugins();
  corvane::testing::ScopedUnwritableDir locked(config);
  // Some accounts, such as root, can write despite the permissions. The save would then succeed,
  // so the test is skipped.
  if (!locked.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  PluginCommandReply reply = run_plugin_command_on_disk("attach " + definition("lost"));
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("plugin: save failed — IO error: write plugins: write ")) << reply.text;
  EXPECT_EQ(read_plugins(), before);
}

}  // namespace
}  // namespace corvane::invocation::plugins
