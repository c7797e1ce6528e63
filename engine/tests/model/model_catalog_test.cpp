/*
 * Checks the model catalog as a JSON file on disk and the JSON forms of a model reference. The
 * load and save functions take no path, so the fixture directs them through CORVANE_CATALOG_DIR to
 * a temporary directory, where the tests also write and read `catalog.json` themselves. Loading is
 * all or nothing and reports no error: a missing or damaged file gives an empty list. Saving
 * therefore has to put an unreadable file aside before it writes, or the entries in it would be
 * lost. The reference tests use no files and compare whole error messages.
 */
#include "model/catalog/model_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

class ModelCatalogTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two below are initialised from it, and members are built in
  // the order of their declaration.
  TempDir dir_;
  ScopedEnv catalog_dir_{"CORVANE_CATALOG_DIR", dir_.path().string()};
  std::filesystem::path file_ = dir_ / "catalog.json";
};

// Left without its closing brace so that entry_with can append more fields. It has no
// `authHeader`, and its `apiKeyEnc` is null.
const char* kEntry = R"({"id": "e1", "name": "Cloud", "provider": {"kind": "openai_api"}, "baseUrl": "https://x",
  "model": "m", "apiKeyEnc": null, "contextTokens": 4096, "createdAt": "2026-01-01T00:00:00+00:00")";

// `extra` is either empty or starts with a comma, since it follows the last field directly.
std::string entry_with(const std::string& extra) { return std::string(kEntry) + extra + "}"; }
std::string file_of(const std::string& entries) { return R"({"entries": [)" + entries + "]}"; }

TEST_F(ModelCatalogTest, EmptyCatalogBytesAndMissingFiles) {
  EXPECT_TRUE(load_model_catalog().empty());
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  // Compares the exact bytes: two spaces of indent and no line break at the end.
  EXPECT_EQ(read_text(file_), "{\n  \"entries\": []\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner and nothing for others, as entries can carry an `apiKeyEnc`.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "catalog.json.tmp"));
  for (const char* text : {"{}", R"({"entries": []})", "[]", "[[]]"}) {
    write_text(file_, text);
    EXPECT_TRUE(load_model_catalog().empty()) << text;
  }
}

TEST_F(ModelCatalogTest, OneBadPartEmptiesTheWholeCatalog) {
  write_text(file_, file_of(entry_with("")));
  // Shows that the entry loads by itself, so an empty result further down is due to the bad part
  // added to it.
  ASSERT_EQ(load_model_catalog().size(), 1u);

  const json::Value good = *json::parse(entry_with(""));
  // Applies one change to a fresh copy of the good entry, so each bad entry differs from a valid
  // one in a single respect.
  auto changed = [&](const std::function<void(json::Value&)>& change) {
    json::Value entry = good;
    change(entry);
    return json::to_compact(entry);
  };
  // 4294967296 is 2³², one more than a 32-bit unsigned number can hold. Provider kinds must match
  // in case and underscore, `cloud` lacks its vendor here, and `external_cli` lacks its binary.
  // `authHeader` may be left out but may not be null, unlike `apiKeyEnc`.
  const std::string bad_entries[] = {
      changed([](json::Value& e) { e.erase("createdAt"); }),
      changed([](json::Value& e) { e.erase("contextTokens"); }),
      changed([](json::Value& e) { e["contextTokens"] = 4294967296ull; }),
      changed([](json::Value& e) { e["contextTokens"] = 1.5; }),
      changed([](json::Value& e) { e["provider"]["kind"] = "Ollama"; }),
      changed([](json::Value& e) { e["provider"]["kind"] = "external-cli"; }),
      changed([](json::Value& e) { e["provider"]["kind"] = "cloud"; }),
      changed([](json::Value& e) { e["provider"] = {{"kind", "external_cli"}, {"args", {"-y"}}}; }),
      changed([](json::Value& e) { e["authHeader"] = nullptr; }),
  };
  for (const auto& bad : bad_entries) {
    // The good entry stands first, so a loader that kept what it had read before the fault would
    // return one entry and fail here.
    write_text(file_, file_of(entry_with("") + ", " + bad));
    EXPECT_TRUE(load_model_catalog().empty()) << bad;
  }
  // The document is complete and valid up to the stray text after it, which is enough to refuse
  // the file.
  write_text(file_, file_of(entry_with("")) + " x");
  EXPECT_TRUE(load_model_catalog().empty());
}

TEST_F(ModelCatalogTest, OptionalFieldsAndProviders) {
  // Unknown keys are passed over both beside `entries` and inside an entry. The second entry gives
  // its provider's fields with `kind` in the middle, and the third leaves out `args`, `apiKeyEnc`
  // and `authHeader`.
  write_text(file_, R"({"extra": 1, "entries": [)" + entry_with(R"(, "unknown": true)") + ", " +
                        R"({"id": "c", "name": "C", "provider": {"args": ["-y"], "kind": "external_cli",
                           "binary": "claude"}, "baseUrl": "claude", "model": "", "apiKeyEnc": "enc",
                           "contextTokens": 0, "createdAt": "t", "authHeader": "X-Key"},
                           {"id": "d", "name": "D", "provider": {"kind": "external_cli", "binary": "gemini"},
                           "baseUrl": "", "model": "", "contextTokens": 1, "createdAt": "t"}]})");
  auto entries = load_model_catalog();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].api_key_enc);
  // A header left out reads as an empty string, while a null key reads as no value at all.
  EXPECT_EQ(entries[0].auth_header, "");
  EXPECT_EQ(entries[1].provider, (Provider{Provider::ExternalCli{"claude", {"-y"}}}));
  EXPECT_EQ(entries[1].api_key_enc, "enc");
  EXPECT_EQ(entries[1].auth_header, "X-Key");
  EXPECT_EQ(entries[2].provider, (Provider{Provider::ExternalCli{"gemini", {}}}));
}

TEST_F(ModelCatalogTest, SaveLoadRoundTripInFieldOrder) {
  Catalog catalog;
  // The fields are filled by position, so the order here must follow the declaration of the entry
  // type.
  catalog.entries.push_back({"id", "name", Provider{Provider::Cloud{"Claude"}}, "https://api", "model",
                             std::string("sealed"), 200000, "2026-01-01T00:00:00+00:00", "x-api-key"});
  // The second entry covers the empty cases: an empty id, model and header, and no key. These must
  // come back unchanged too.
  catalog.entries.push_back({"", "cli", Provider{Provider::ExternalCli{"codex", {"--a"}}}, "codex", "", std::nullopt,
                             32768, "2026-01-01T00:00:00.5+00:00", ""});
  ASSERT_TRUE(save_model_catalog(catalog));
  EXPECT_EQ(load_model_catalog(), catalog.entries);
  std::string text = read_text(file_);
  std::vector<size_t> positions;
  // find returns the first match, so the positions are those in the first entry. Its values "id",
  // "name" and "model" equal their keys but come after them, so they do not disturb the search.
  for (const char* key : {"\"id\"", "\"name\"", "\"provider\"", "\"baseUrl\"", "\"model\"", "\"apiKeyEnc\"",
                          "\"contextTokens\"", "\"createdAt\"", "\"authHeader\""}) {
    positions.push_back(text.find(key));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // An entry without a key still writes the field, as null.
  EXPECT_NE(text.find("\"apiKeyEnc\": null"), std::string::npos);
  EXPECT_NE(text.find("{\n        \"kind\": \"cloud\",\n        \"vendor\": \"Claude\"\n      }"), std::string::npos);
}

TEST_F(ModelCatalogTest, SaveKeepsAnUnreadableCatalogAside) {
  // The second object is never closed, so the file cannot be parsed although its first entry is
  // whole.
  const std::string damaged = file_of(entry_with("") + R"(, {"id": "half-written")");
  write_text(file_, damaged);
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  EXPECT_EQ(read_text(file_), "{\n  \"entries\": []\n}");
  int kept = 0;
  // The old bytes must survive unchanged under the `.corrupt` name, even though the save itself
  // succeeds.
  for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
    if (item.path().filename() == "catalog.json.corrupt") {
      EXPECT_EQ(read_text(item.path()), damaged);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
  // A readable catalog is simply replaced.
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  int files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir_.path())) ++files;
  // Just `catalog.json` and the copy kept from the first save: the second save added no further
  // copy and left no temporary file.
  EXPECT_EQ(files, 2);
}

TEST_F(ModelCatalogTest, SaveFailsWhenTheDirectoryCannotBeMade) {
  write_text(dir_ / "blocker", "x");
  // A regular file stands where a parent directory is needed, so creating the catalog directory
  // must fail. This value takes the place of the fixture's for the rest of the test.
  ScopedEnv blocked("CORVANE_CATALOG_DIR", (dir_ / "blocker" / "catalog").string());
  auto saved = save_model_catalog(Catalog{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
}

TEST(ModelRefTest, JsonForms) {
  ModelRef catalog{ModelRef::Catalog{"e1", "Cloud"}};
  EXPECT_EQ(json::to_compact(model_ref_to_json(catalog)), R"({"kind":"catalog","entry_id":"e1","name":"Cloud"})");
  EXPECT_EQ(json::to_compact(model_ref_to_json(ModelRef{ModelRef::Embedded{"coding"}})),
            R"({"kind":"embedded","id":"coding"})");
  // Reading does not depend on the order of the keys, although writing puts `kind` first.
  EXPECT_EQ(*read_model_ref(*json::parse(R"({"name": "Cloud", "entry_id": "e1", "kind": "catalog"})")), catalog);
}

TEST(ModelRefTest, ReaderTable) {
  const ModelRef coding{ModelRef::Embedded{"coding"}};
  const ModelRef e1{ModelRef::Catalog{"e1", "planner"}};
  // Columns in the messages count from 1: the second `"kind"` ends at column 27, where the
  // duplicate is reported. In the array form the stated length leaves out the kind, so three items
  // give `invalid length 2`, and a wrong type is reported without a field name.
  const struct {
    const char* text;
    std::optional<ModelRef> expected;
    const char* error;  // the whole message, when refused
  } cases[] = {
      // The object form: "kind" anywhere, fields in any order, other entries passed over.
      {R"({"kind": "embedded", "id": "coding"})", coding, ""},
      {R"({"id": "coding", "kind": "embedded"})", coding, ""},
      {R"({"kind": "embedded", "id": "coding", "note": 1})", coding, ""},
      {R"({"kind": "catalog", "entry_id": "e1", "name": "planner"})", e1, ""},
      {R"({"name": "planner", "note": {"x": []}, "entry_id": "e1", "kind": "catalog"})", e1, ""},
      {R"({"kind": "catalog", "entry_id": "e1"})", std::nullopt, "missing field `name`"},
      {R"({"kind": "catalog", "name": "planner"})", std::nullopt, "missing field `entry_id`"},
      {R"({"kind": "catalog"})", std::nullopt, "missing field `entry_id`"},
      {R"({"kind": "embedded"})", std::nullopt, "missing field `id`"},
      {R"({"kind": "embedded", "entry_id": "e1", "name": "n"})", std::nullopt, "missing field `id`"},
      {R"({"id": "coding"})", std::nullopt, "missing field `kind`"},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"({"kind": "Embedded", "id": "coding"})", std::nullopt,
       "unknown variant `Embedded`, expected `embedded` or `catalog`"},
      {R"({"kind": "cloud", "id": "x"})", std::nullopt, "unknown variant `cloud`, expected `embedded` or `catalog`"},
      {R"({"kind": 1, "id": "x"})", std::nullopt,
       "invalid type: integer `1`, expected variant identifier for field `kind`"},
      {R"({"kind": "embedded", "id": 7})", std::nullopt,
       "invalid type: integer `7`, expected a string for field `id`"},
      // A field of the wrong type is reported before a missing one.
      {R"({"kind": "catalog", "name": null})", std::nullopt,
       "invalid type: null, expected a string for field `name`"},
      {R"({"kind": "embedded", "kind": "embedded", "id": "a"})", std::nullopt,
       "duplicate field `kind` at line 1 column 27"},
      {R"({"kind": "embedded", "id": "a", "id": "b"})", std::nullopt, "duplicate field `id` at line 1 column 36"},
      {R"("coding")", std::nullopt, R"(invalid type: string "coding", expected internally tagged enum ModelRef)"},
      {"null", std::nullopt, "invalid type: null, expected internally tagged enum ModelRef"},
      {"7", std::nullopt, "invalid type: integer `7`, expected internally tagged enum ModelRef"},
      // The array form: the kind, then the fields in their written order.
      {R"(["embedded", "coding"])", coding, ""},
      {R"(["catalog", "e1", "planner"])", e1, ""},
      {R"(["catalog", "a"])", std::nullopt,
       "invalid length 1, expected struct variant ModelRef::Catalog with 2 elements"},
      {R"(["embedded"])", std::nullopt, "invalid length 0, expected struct variant ModelRef::Embedded with 1 element"},
      {R"(["embedded", "a", "b"])", std::nullopt, "invalid length 2, expected 1 element in sequence"},
      {R"(["catalog", "a", "b", "c"])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"([])", std::nullopt, "missing field `kind`"},
      {R"(["Embedded", "a"])", std::nullopt, "unknown variant `Embedded`, expected `embedded` or `catalog`"},
      {R"(["embedded", 7])", std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"({"kind": "embedded", "id": "coding"} x)", std::nullopt, "trailing characters at line 1 column 38"},
  };
  for (const auto& c : cases) {
    // Starts from text, not from a parsed value, as the duplicate and trailing character messages
    // need positions in the text.
    auto ref = parse_model_ref(c.text);
    if (c.expected) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a good reference.
      ASSERT_TRUE(ref) << c.text << ": " << ref.error().message();
      EXPECT_EQ(*ref, *c.expected) << c.text;
      // What is written reads back as the same reference.
      EXPECT_EQ(*read_model_ref(*json::parse(json::to_compact(model_ref_to_json(*ref)))), *ref) << c.text;
    } else {
      // Has to be an ASSERT: the next lines use the error, which exists only when the text was
      // refused.
      ASSERT_FALSE(ref) << c.text;
      EXPECT_EQ(ref.error().kind(), EngineError::Kind::Serialization) << c.text;
      EXPECT_EQ(ref.error().message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::model
