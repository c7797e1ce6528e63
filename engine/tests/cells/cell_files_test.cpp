// cells.json and cell_groups.json: the exact text written, reading back, the records that
// reject a whole file, and the registry loading and saving them in its base directory.

#include "cells/cell_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cells/http_cells_registry.h"
#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::cells {
namespace {

namespace fs = std::filesystem;
using cells::CellAuth;
using cells::CellDef;

// Gives nearly every field a value that is awkward to write: quotes, a newline and a control
// character need escaping, and one tool has a schema while the other has none. A field added to
// CellDef should be set here too, or the round trip below won't notice when it gets lost.
CellDef full_cell() {
  CellDef cell;
  cell.id = "c1";
  cell.name = "Cell \"one\"\n";
  cell.url = "https://c.example/a/b";
  cell.auth = CellAuth{CellAuth::Header{"X-Key", "secret\x01"}};
  cell.enabled = true;
  cell.cloud = "eu";
  cell.type = "write";
  // The schema names b before a on purpose; the written text is expected to have them sorted.
  cell.tools = {{"search", "finds", json::Value{{"b", 1}, {"a", json::Value::array()}}}, {"bare", "", nullptr}};
  cell.env_vars = {{"TOKEN", "the token", true, false}};
  cell.static_params = {{"region", "", false, "eu-1"}};
  cell.static_param_values = {{"region", "eu-1"}};
  cell.last_test = cells::CellTriggerInfo{"yesterday", true, 42, ""};
  return cell;
}

TEST(CellFiles, WrittenLayout) {
  EXPECT_EQ(serialize_cell_defs_json({}), "[]");
  CellDef minimal;
  minimal.id = "m";
  minimal.name = "M";
  minimal.url = "http://localhost:1";
  // Every member is written even when unset: null for auth, cloud and lastTest, empty containers
  // for the lists and maps. The text ends at the closing bracket with no newline after it.
  EXPECT_EQ(serialize_cell_defs_json({minimal}),
            "[\n  {\n    \"id\": \"m\",\n    \"name\": \"M\",\n    \"url\": \"http://localhost:1\",\n    \"auth\": null,\n"
            "    \"enabled\": false,\n    \"cloud\": null,\n    \"type\": \"\",\n    \"tools\": [],\n    \"envVars\": [],\n"
            "    \"staticParams\": [],\n    \"staticParamValues\": {},\n    \"lastTest\": null\n  }\n]");
  const std::string text = serialize_cell_defs_json({full_cell()});
  EXPECT_NE(text.find("\"auth\": {\n      \"type\": \"header\",\n      \"name\": \"X-Key\",\n      \"value\": \"secret\\u0001\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"inputSchema\": {\n          \"a\": [],\n          \"b\": 1\n        }"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"Cell \\\"one\\\"\\n\""), std::string::npos) << text;
  // Slashes are written as they are, not as "\/".
  EXPECT_NE(text.find("\"url\": \"https://c.example/a/b\""), std::string::npos) << text;
  auto read = parse_cell_defs_json(text);
  ASSERT_TRUE(read) << read.error().message();
  // Reading back must give an equal value, which also covers the fields that the text searches
  // above don't look at.
  EXPECT_EQ(*read, std::vector<CellDef>{full_cell()});
}

TEST(CellFiles, ReadingRules) {
  // The error is a fragment to be found in the message, not the whole message.
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The cases that read show what may vary: kind stands for type, staticParamValue is accepted,
  // auth may be null, and an extra member inside auth is ignored. The rest reject the file. Note
  // that enabled may be absent but not null, that type together with kind counts as a duplicate,
  // that variant names are case-sensitive, that a header credential needs name rather than header,
  // and that latencyMs must be a whole number of zero or more.
  const Case cases[] = {
      {R"([{"id": "a", "name": "A", "url": "u"}])", nullptr},
      {R"([{"id": "a", "name": "A", "url": "u", "kind": "write", "staticParamValue": {"x": 1}}])", nullptr},
      {R"([{"id": "a", "name": "A", "url": "u", "auth": null, "lastTest": {"at": "t", "ok": false, "latencyMs": 0}}])",
       nullptr},
      {R"([{"id": "a", "name": "A", "url": "u", "auth": {"type": "bearer", "token": "t", "name": "n"}}])", nullptr},
      {R"([{"id": "a", "name": "A"}])", "missing field `url`"},
      {R"([{"id": "a", "name": "A", "url": "u", "enabled": null}])", "enabled"},
      {R"([{"id": "a", "name": "A", "url": "u", "type": "read", "kind": "write"}])", "duplicate field `type`"},
      {R"([{"id": "a", "name": "A", "url": "u", "auth": {"type": "Bearer", "token": "t"}}])", "unknown variant `Bearer`"},
      {R"([{"id": "a", "name": "A", "url": "u", "auth": {"type": "header", "header": "h", "value": "v"}}])",
       "missing field `name`"},
      {R"([{"id": "a", "name": "A", "url": "u", "auth": {}}])", "missing field `type`"},
      {R"([{"id": "a", "name": "A", "url": "u", "lastTest": {"at": "t", "ok": true, "latencyMs": -1}}])", "latencyMs"},
      {R"([{"id": "a", "name": "A", "url": "u", "lastTest": {"at": "t", "ok": true, "latencyMs": 1.5}}])", "latencyMs"},
      {R"([{"id": "a", "name": "A", "url": "u", "id": "b"}])", "duplicate field `id`"},
      {R"([{"id": "a", "name": "A", "url": "u"}] x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = parse_cell_defs_json(c.text);
    if (c.error == nullptr) {
      // The message is built only when the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(read) << c.text << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
  auto write_cell = parse_cell_defs_json(R"([{"id": "a", "name": "A", "url": "u", "kind": "write"}])");
  ASSERT_TRUE(write_cell);
  EXPECT_TRUE((*write_cell)[0].is_write());
  // Absent means disabled in this file, whereas parse_cell_defs gives an enabled cell when the
  // member is missing.
  EXPECT_FALSE((*write_cell)[0].enabled);
  EXPECT_TRUE((*write_cell)[0].static_param_values.empty());
}

// `depth` levels of brackets in all, the file's own array the first.
std::string nested_cells_file(int depth) {
  // array, cell, tools array, tool: four levels before the schema.
  const int schema_levels = depth - 4;
  // For a depth of 5 the schema is a single "[]"; for 127 it is 123 nested pairs. The depth must
  // be at least 4, since a negative count would turn into a huge string length.
  return R"([{"id": "a", "name": "A", "url": "u", "tools": [{"name": "t", "inputSchema": )" +
         std::string(schema_levels, '[') + std::string(schema_levels, ']') + "}]}]";
}

std::string nested_groups_file(int depth) {
  // array, group: two levels before the unknown member, which is skipped but still read.
  const int extra_levels = depth - 2;
  // Two levels are used up here instead of four, so a depth of 127 means 125 nested pairs. The
  // depth must be at least 2.
  return R"([{"id": "g", "name": "G", "extra": )" + std::string(extra_levels, '[') + std::string(extra_levels, ']') +
         "}]";
}

TEST(CellFiles, BothFilesNestAtMost127Levels) {
  struct Row {
    int depth;
    bool reads;
  };
  // 127 and 128 sit on either side of the limit, 5 shows that ordinary nesting reads, and 300
  // shows that going far past the limit gives the same error.
  for (const Row& row : {Row{5, true}, Row{127, true}, Row{128, false}, Row{300, false}}) {
    auto cells = parse_cell_defs_json(nested_cells_file(row.depth));
    auto groups = parse_cell_groups_json(nested_groups_file(row.depth));
    EXPECT_EQ(bool(cells), row.reads) << row.depth;
    EXPECT_EQ(bool(groups), row.reads) << row.depth;
    if (!row.reads) {
      EXPECT_NE(cells.error().message().find("recursion limit exceeded"), std::string::npos) << cells.error().message();
      EXPECT_NE(groups.error().message().find("recursion limit exceeded"), std::string::npos)
          << groups.error().message();
    }
  }
}

// Each test gets its own fixture object and so its own home directory, which lets the tests use
// the same file names without seeing each other's files.
class CellsRegistryFiles : public ::testing::Test {
 protected:
  // Everything is derived from the id, so a test can call this again with the same id and compare
  // the result with what was loaded or saved.
  CellDef cell(std::string id) {
    CellDef def;
    def.id = id;
    def.name = "Name " + id;
    def.url = "https://cells.example/" + id;
    def.enabled = true;
    def.auth = CellAuth{CellAuth::Bearer{"token-" + id}};
    return def;
  }

  testing::TempDir home;
};

TEST_F(CellsRegistryFiles, LoadsBothFilesAndReportsAMalformedOne) {
  testing::write_text(home / "cells.json", serialize_cell_defs_json({cell("a"), cell("b")}));
  testing::write_text(home / "cell_groups.json", R"([{"id": "g", "name": "G", "cellIds": ["a"]}])");
  HttpCellsRegistry registry;
  registry.load_cells_registry();  // no base directory: reads nothing
  EXPECT_TRUE(registry.list_cells().empty());
  registry.set_cells_base_dir(home.path());
  {
    // The inner scope ends this capture before the second one starts. A good load must log
    // nothing.
    ScopedLogCapture logs;
    registry.load_cells_registry();
    EXPECT_TRUE(logs.entries().empty());
  }
  EXPECT_EQ(registry.list_cells().size(), 2u);
  EXPECT_EQ(registry.list_cell_groups(), (std::vector<CellGroup>{{"g", "G", "", {"a"}}}));

  // The first record is valid and the second lacks its name and url. The whole file is refused, so
  // "c" must not be loaded either.
  testing::write_text(home / "cells.json", R"([{"id": "c", "name": "C", "url": "u"}, {"id": "d"}])");
  testing::write_text(home / "cell_groups.json", "{}");
  // A new registry, so that cells loaded from the good file can't hide what the broken one does.
  HttpCellsRegistry fresh;
  fresh.set_cells_base_dir(home.path());
  ScopedLogCapture logs;
  fresh.load_cells_registry();
  EXPECT_TRUE(fresh.list_cells().empty());
  // Two entries for cells.json, the parse error and where the file was kept, then one for the
  // groups file, whose "{}" is not an array.
  ASSERT_EQ(logs.entries().size(), 3u);
  EXPECT_TRUE(logs.entries()[0].message.starts_with("[cells] parse cells.json: missing field `name`"))
      << logs.entries()[0].message;
  EXPECT_EQ(logs.entries()[1].message,
            "[cells] cells.json could not be read and is kept as cells.json.corrupt; its cells are not loaded");
  EXPECT_TRUE(logs.entries()[2].message.starts_with("[cells] parse cell_groups.json: ")) << logs.entries()[2].message;
  EXPECT_EQ(logs.entries()[0].target, "corvane_engine::cells::registry");
  // The groups file is never written, so it stays where it is.
  EXPECT_TRUE(fs::exists(home / "cell_groups.json"));
}

TEST_F(CellsRegistryFiles, EveryRegistrationReplacesTheFileOwnerOnly) {
  const fs::path file = home / "state" / "cells.json";
  HttpCellsRegistry registry;
  // Nothing has created this directory yet; the first save has to.
  registry.set_cells_base_dir(home / "state");
  ASSERT_TRUE(registry.upsert_cell(cell("a")));
  // Loosened by hand, so the 0600 checked below must come from the second save and not be left
  // over from the first.
  fs::permissions(file, fs::perms(0644));
  // A second name for the old file: a rewrite in place would show through it.
  fs::create_hard_link(file, home / "old-cells.json");
  const std::string before = testing::read_text(file);

  ASSERT_TRUE(registry.upsert_cell(cell("b")));
  // The hard link still names the old file's data. If it is unchanged, the save put a new file
  // under the name instead of writing into the old one, so a reader that has the old file open
  // keeps a complete copy.
  EXPECT_EQ(testing::read_text(home / "old-cells.json"), before);
  auto written = parse_cell_defs_json(testing::read_text(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (std::vector<CellDef>{cell("a"), cell("b")}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds along with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(home / "state")) {
    EXPECT_EQ(entry.path().filename(), "cells.json");  // no temporary file left behind
  }

  // Validation failures change nothing; a failed save keeps the cell registered.
  EXPECT_EQ(registry.upsert_cell(cell(" ")).error().message(), "cell id is required");
  testing::write_text(home / "blocker", "a file where the directory should be");
  // A directory can't be created beneath a regular file, so this save fails, whatever rights the
  // test runs with.
  registry.set_cells_base_dir(home / "blocker" / "dir");
  auto failed = registry.upsert_cell(cell("c"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("create cells dir: ")) << failed.error().message();
  // The error reports the save alone: the cell is usable in memory although it is not on disk. A
  // caller must not take the failure to mean that nothing was registered.
  EXPECT_TRUE(registry.get_cell("c"));
}

TEST_F(CellsRegistryFiles, AMalformedFileIsKeptAsideNeverOverwritten) {
  // One bad record among good ones: the reader takes the file whole, so none of it loads, and
  // all of it must survive the save that follows.
  const std::string with_bad_record =
      R"([{"id": "a", "name": "A", "url": "u"}, {"id": "broken"}, {"id": "b", "name": "B", "url": "u"}])";
  testing::write_text(home / "cells.json", with_bad_record);
  // Confirms the premise: if the reader ever accepted this text, the rest of the test would prove
  // nothing.
  ASSERT_FALSE(parse_cell_defs_json(with_bad_record));

  HttpCellsRegistry registry;
  registry.set_cells_base_dir(home.path());
  registry.load_cells_registry();
  EXPECT_TRUE(registry.list_cells().empty());
  ASSERT_TRUE(registry.upsert_cell(cell("c")));
  // Compared byte for byte, so the good records around the broken one can still be recovered by
  // hand.
  EXPECT_EQ(testing::read_text(home / "cells.json.corrupt"), with_bad_record);
  auto saved = parse_cell_defs_json(testing::read_text(home / "cells.json"));
  ASSERT_TRUE(saved);
  // The new file holds only the cell registered after the failed load; nothing from the set-aside
  // file is merged in.
  EXPECT_EQ(*saved, std::vector<CellDef>{cell("c")});

  // A second boot over a second broken file keeps both.
  testing::write_text(home / "cells.json", "[");
  HttpCellsRegistry again;
  again.set_cells_base_dir(home.path());
  again.load_cells_registry();
  ASSERT_TRUE(again.upsert_cell(cell("d")));
  EXPECT_EQ(testing::read_text(home / "cells.json.corrupt"), with_bad_record);
  // The plain .corrupt name is taken by now, so the second file gets a number and the first stays
  // as it was.
  EXPECT_EQ(testing::read_text(home / "cells.json.2.corrupt"), "[");
}

TEST_F(CellsRegistryFiles, ALinkIsNotReadAndAnOpenFileIsTightenedOnSave) {
  const fs::path elsewhere = home / "elsewhere.json";
  testing::write_text(elsewhere, serialize_cell_defs_json({cell("linked")}));
  // The link points to a perfectly valid file, so an empty registry can only mean that the link
  // was refused.
  fs::create_symlink(elsewhere, home / "cells.json");
  HttpCellsRegistry linked;
  linked.set_cells_base_dir(home.path());
  linked.load_cells_registry();
  EXPECT_TRUE(linked.list_cells().empty());
  EXPECT_FALSE(fs::exists(home / "cells.json.corrupt")) << "an unreadable file is not a malformed one";

  // Removes the link and not its target, so that the next write creates a regular file in its
  // place.
  fs::remove(home / "cells.json");
  testing::write_text(home / "cells.json", serialize_cell_defs_json({cell("old")}));
  fs::permissions(home / "cells.json", fs::perms(0644));
  HttpCellsRegistry open_file;
  open_file.set_cells_base_dir(home.path());
  open_file.load_cells_registry();
  // Loose permissions don't stop the file from loading; they are tightened by the save that
  // follows.
  ASSERT_TRUE(open_file.get_cell("old"));
  ASSERT_TRUE(open_file.upsert_cell(cell("new")));
  struct stat info {};
  ASSERT_EQ(::stat((home / "cells.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The link's target must come through the whole test untouched.
  EXPECT_EQ(testing::read_text(elsewhere), serialize_cell_defs_json({cell("linked")}));
}

TEST_F(CellsRegistryFiles, APublishedCellKeepsWhatOnlyTheFileCarries) {
  CellDef stored = cell("p");
  // The values are chosen to differ from each other, such as eu-1 in the parameter and eu-2 in the
  // value map, so that a mix-up between fields would show.
  stored.env_vars = {{"TOKEN", "the token", true, true}};
  stored.static_params = {{"region", "where", true, "eu-1"}};
  stored.static_param_values = {{"region", "eu-2"}};
  stored.last_test = cells::CellTriggerInfo{"2026-01-01T00:00:00Z", true, 12, "ok"};
  testing::write_text(home / "cells.json", serialize_cell_defs_json({stored, cell("q")}));

  HttpCellsRegistry registry;
  registry.set_cells_base_dir(home.path());
  registry.load_cells_registry();
  // Carries none of the environment variables, static parameters or test result that the stored
  // cell has. A plain overwrite would lose them.
  CellDef published = cell("p");
  published.url = "https://published.example/p";
  published.type = "read";
  ASSERT_TRUE(registry.upsert_published_cell(published));
  ASSERT_TRUE(registry.upsert_published_cell(cell("new")));

  // The merge expected: url and type come from the published cell, the rest stays as stored. An id
  // not yet known, as with "new", is registered just as it was given.
  CellDef expected = stored;
  expected.url = published.url;
  expected.type = "read";
  EXPECT_EQ(registry.get_cell("p"), expected);
  EXPECT_EQ(registry.get_cell("new"), cell("new"));
  auto saved = parse_cell_defs_json(testing::read_text(home / "cells.json"));
  ASSERT_TRUE(saved);
  // "new" was registered last yet comes first, so the saved order follows the ids and not the
  // order of arrival.
  EXPECT_EQ(*saved, (std::vector<CellDef>{cell("new"), expected, cell("q")}));
}

}  // namespace
}  // namespace corvane::cells
