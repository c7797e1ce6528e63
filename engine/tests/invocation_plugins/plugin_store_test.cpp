// plugins.json: reading, writing through a temporary file, and keeping unreadable files.
#include "invocation/plugins/plugin_store.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "plugin_files_fixture.h"
#include "platform/process.h"
#include "support/unwritable_dir.h"

namespace corvane::invocation::plugins {
namespace {

class PluginStoreTest : public ::testing::Test, protected ConfigDirFixture {};

// A missing file is not an error: loading it gives a store equal to a default one.
TEST_F(PluginStoreTest, MissingFileIsAnEmptyStore) {
  EXPECT_EQ(load_plugins_json(), PluginAttachStore{});
  EXPECT_EQ(plugins_json_path(), plugins_file());
}

// Plugins keep their order while the keys inside an object come out sorted, so "a" is written
// before "publicId". The bare 5 is no plugin definition and still survives, because the store
// holds raw JSON values.
TEST_F(PluginStoreTest, RoundTripsByteForByte) {
  PluginAttachStore store;
  store.plugins.push_back(json::parse(R"({"publicId": "b", "target": {"module": "m", "kind": "builtin"}, "a": [1, 2.5, "é"]})").value());
  store.plugins.push_back(json::parse(R"({"publicId": "a", "matcher": {}, "capabilities": []})").value());
  store.plugins.push_back(json::Value(5));
  auto saved = save_plugins_json(store);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->kept_aside, std::nullopt);

  const std::string text = read_plugins();
  EXPECT_EQ(text,
            "{\n"
            "  \"plugins\": [\n"
            "    {\n"
            "      \"a\": [\n"
            "        1,\n"
            "        2.5,\n"
            "        \"é\"\n"
            "      ],\n"
            "      \"publicId\": \"b\",\n"
            "      \"target\": {\n"
            "        \"kind\": \"builtin\",\n"
            "        \"module\": \"m\"\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"capabilities\": [],\n"
            "      \"matcher\": {},\n"
            "      \"publicId\": \"a\"\n"
            "    },\n"
            "    5\n"
            "  ]\n"
            "}");
  // A save writes to a temporary file first, and none may be left behind once it has succeeded.
  EXPECT_FALSE(std::filesystem::exists(config / "plugins.json.tmp"));

  PluginAttachStore loaded = load_plugins_json();
  EXPECT_EQ(loaded, store);
  // Saving what was just loaded has to give the same bytes, so a load and a save with no edit
  // between them leave the file as it was.
  ASSERT_TRUE(save_plugins_json(loaded));
  EXPECT_EQ(read_plugins(), text);

  // Another JSON reader agrees on what the file holds.
  platform::ProcessSpec python{{"/usr/bin/python3", "-m", "json.tool", plugins_file().string()},
                               platform::current_environment()};
  auto checked = platform::run_process(python, platform::RunOptions{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_EQ(checked->exit_code, 0) << checked->stderr_text;
  auto reread = json::parse(checked->stdout_text);
  ASSERT_TRUE(reread) << checked->stdout_text;
  // Compares parsed values, because json.tool lays out its text in its own way.
  EXPECT_EQ((*reread)["plugins"], json::Value(store.plugins));
}

TEST_F(PluginStoreTest, WhitespaceAfterTheDocumentAndOtherKeysAreAccepted) {
  write_plugins("{\"other\": 1, \"plugins\": [{\"publicId\": \"x\"}]}\n\n");
  PluginAttachStore store = load_plugins_json();
  EXPECT_EQ(store.unreadable, std::nullopt);
  EXPECT_EQ(store.plugins, (std::vector<json::Value>{json::Value{{"publicId", "x"}}}));
}

// The rows fail in different ways: no JSON, plugins not a list, the key missing, a top level that
// is no object, a byte that is not valid UTF-8, and a repeated key. In each case the next save
// moves the old text aside unchanged before the new file takes its place.
TEST_F(PluginStoreTest, UnreadableFilesReadAsEmptyAndAreKeptAsideByTheNextSave) {
  const char* rows[] = {"not json", R"({"plugins": 5})", R"({"plugin": []})", "[]", "{\"plugins\": [\"\xff\"]}",
                        R"({"plugins": [], "plugins": []})"};
  for (const char* text : rows) {
    write_plugins(text);
    PluginAttachStore store = load_plugins_json();
    EXPECT_TRUE(store.plugins.empty()) << text;
    ASSERT_TRUE(store.unreadable) << text;
    EXPECT_NE(store.unreadable->find(plugins_file().string()), std::string::npos) << *store.unreadable;

    store.plugins.push_back(json::Value{{"publicId", "new"}});
    auto saved = save_plugins_json(store);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(saved->kept_aside) << text;
    EXPECT_EQ(corvane::testing::read_text(*saved->kept_aside), text);
    EXPECT_EQ(load_plugins_json().plugins, store.plugins);
    // Frees the plain aside name for the next row, which would otherwise get a numbered one.
    std::filesystem::remove(*saved->kept_aside);
  }
}

TEST_F(PluginStoreTest, AsideNamesAreNumberedWhenTaken) {
  write_plugins("first");
  corvane::testing::write_text(config / "plugins.json.corrupt", "older");
  // This store was not loaded from the file, so the save has to find out by itself that the text
  // on disk cannot be read. The plain name counts as the first, so numbering starts at 2, ahead of
  // the ".corrupt" ending.
  auto saved = save_plugins_json(PluginAttachStore{});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kept_aside, config / "plugins.json.2.corrupt");
  EXPECT_EQ(corvane::testing::read_text(config / "plugins.json.corrupt"), "older");
  EXPECT_EQ(corvane::testing::read_text(config / "plugins.json.2.corrupt"), "first");
}

TEST_F(PluginStoreTest, FailedSaveKeepsTheOldFile) {
  write_plugins(R"({"plugins": [{"publicId": "old"}]})");
  // The directory is locked and not the file, because creating the temporary file and renaming it
  // both need write permission on the directory.
  corvane::testing::ScopedUnwritableDir locked(config);
  // Permission bits do not hold back a process running as root, for example, so the test is
  // skipped where the lock has no effect.
  if (!locked.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  PluginAttachStore store;
  store.plugins.push_back(json::Value{{"publicId", "new"}});
  auto saved = save_plugins_json(store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(saved.error().message().starts_with("write plugins: ")) << saved.error().message();
  EXPECT_EQ(read_plugins(), R"({"plugins": [{"publicId": "old"}]})");
}

// Moving the old file aside comes before writing. When the rename fails the save stops there, with
// a "keep plugins" error instead of a "write plugins" one, so the unreadable text is not
// overwritten.
TEST_F(PluginStoreTest, UnreadableFileThatCannotBeMovedAsideFailsTheSave) {
  write_plugins("not json");
  corvane::testing::ScopedUnwritableDir locked(config);
  if (!locked.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  auto saved = save_plugins_json(PluginAttachStore{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("keep plugins: rename ")) << saved.error().message();
  EXPECT_EQ(read_plugins(), "not json");
}

TEST_F(PluginStoreTest, ConfigurationDirectoryThatCannotBeMadeFailsWithItsOwnError) {
  // With a plain file at this path, no directory can be made below it. The save fails at that
  // step, and the error begins with "create " and not with the prefix of a later step.
  corvane::testing::write_text(config, "a file where a parent directory belongs");
  ScopedEnv below_a_file("CORVANE_CONFIG_DIR", (config / "config").string());
  auto saved = save_plugins_json(PluginAttachStore{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("create ")) << saved.error().message();
}

}  // namespace
}  // namespace corvane::invocation::plugins
