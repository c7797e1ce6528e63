#include "model/model_catalog.h"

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
  TempDir dir_;
  ScopedEnv catalog_dir_{"CORVANE_CATALOG_DIR", dir_.path().string()};
  std::filesystem::path file_ = dir_ / "catalog.json";
};

const char* kEntry = R"({"id": "e1", "name": "Cloud", "provider": {"kind": "openai_api"}, "baseUrl": "https://x",
  "model": "m", "apiKeyEnc": null, "contextTokens": 4096, "createdAt": "2026-01-01T00:00:00+00:00")";

std::string entry_with(const std::string& extra) { return std::string(kEntry) + extra + "}"; }
std::string file_of(const std::string& entries) { return R"({"entries": [)" + entries + "]}"; }

TEST_F(ModelCatalogTest, EmptyCatalogBytesAndMissingFiles) {
  EXPECT_TRUE(load_model_catalog().empty());
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  EXPECT_EQ(read_text(file_), "{\n  \"entries\": []\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "catalog.json.tmp"));
  for (const char* text : {"{}", R"({"entries": []})", "[]", "[[]]"}) {
    write_text(file_, text);
    EXPECT_TRUE(load_model_catalog().empty()) << text;
  }
}

TEST_F(ModelCatalogTest, OneBadPartEmptiesTheWholeCatalog) {
  write_text(file_, file_of(entry_with("")));
  ASSERT_EQ(load_model_catalog().size(), 1u);

  const json::Value good = *json::parse(entry_with(""));
  auto changed = [&](const std::function<void(json::Value&)>& change) {
    json::Value entry = good;
    change(entry);
    return json::to_compact(entry);
  };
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
    write_text(file_, file_of(entry_with("") + ", " + bad));
    EXPECT_TRUE(load_model_catalog().empty()) << bad;
  }
  write_text(file_, file_of(entry_with("")) + " x");
  EXPECT_TRUE(load_model_catalog().empty());
}

TEST_F(ModelCatalogTest, OptionalFieldsAndProviders) {
  write_text(file_, R"({"extra": 1, "entries": [)" + entry_with(R"(, "unknown": true)") + ", " +
                        R"({"id": "c", "name": "C", "provider": {"args": ["-y"], "kind": "external_cli",
                           "binary": "claude"}, "baseUrl": "claude", "model": "", "apiKeyEnc": "enc",
                           "contextTokens": 0, "createdAt": "t", "authHeader": "X-Key"},
                           {"id": "d", "name": "D", "provider": {"kind": "external_cli", "binary": "gemini"},
                           "baseUrl": "", "model": "", "contextTokens": 1, "createdAt": "t"}]})");
  auto entries = load_model_catalog();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].api_key_enc);
  EXPECT_EQ(entries[0].auth_header, "");
  EXPECT_EQ(entries[1].provider, (Provider{Provider::ExternalCli{"claude", {"-y"}}}));
  EXPECT_EQ(entries[1].api_key_enc, "enc");
  EXPECT_EQ(entries[1].auth_header, "X-Key");
  EXPECT_EQ(entries[2].provider, (Provider{Provider::ExternalCli{"gemini", {}}}));
}

TEST_F(ModelCatalogTest, SaveLoadRoundTripInFieldOrder) {
  Catalog catalog;
  catalog.entries.push_back({"id", "name", Provider{Provider::Cloud{"Claude"}}, "https://api", "model",
                             std::string("sealed"), 200000, "2026-01-01T00:00:00+00:00", "x-api-key"});
  catalog.entries.push_back({"", "cli", Provider{Provider::ExternalCli{"codex", {"--a"}}}, "codex", "", std::nullopt,
                             32768, "2026-01-01T00:00:00.5+00:00", ""});
  ASSERT_TRUE(save_model_catalog(catalog));
  EXPECT_EQ(load_model_catalog(), catalog.entries);
  std::string text = read_text(file_);
  std::vector<size_t> positions;
  for (const char* key : {"\"id\"", "\"name\"", "\"provider\"", "\"baseUrl\"", "\"model\"", "\"apiKeyEnc\"",
                          "\"contextTokens\"", "\"createdAt\"", "\"authHeader\""}) {
    positions.push_back(text.find(key));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_NE(text.find("\"apiKeyEnc\": null"), std::string::npos);
  EXPECT_NE(text.find("{\n        \"kind\": \"cloud\",\n        \"vendor\": \"Claude\"\n      }"), std::string::npos);
}

TEST_F(ModelCatalogTest, SaveKeepsAnUnreadableCatalogAside) {
  const std::string damaged = file_of(entry_with("") + R"(, {"id": "half-written")");
  write_text(file_, damaged);
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  EXPECT_EQ(read_text(file_), "{\n  \"entries\": []\n}");
  int kept = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
    if (item.path().filename().string().rfind("catalog.json.unreadable-", 0) == 0) {
      EXPECT_EQ(read_text(item.path()), damaged);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
  // A readable catalog is simply replaced.
  ASSERT_TRUE(save_model_catalog(Catalog{}));
  int files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(ModelCatalogTest, SaveFailsWhenTheDirectoryCannotBeMade) {
  write_text(dir_ / "blocker", "x");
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
  EXPECT_EQ(*read_model_ref(*json::parse(R"({"name": "Cloud", "entry_id": "e1", "kind": "catalog"})")), catalog);

  const struct {
    const char* text;
    const char* error_part;
  } cases[] = {
      {R"({"kind": "catalog", "entry_id": "e1"})", "missing field `name`"},
      {R"({"id": "x"})", "missing field `kind`"},
      {R"({"kind": "cloud", "id": "x"})", "expected `embedded` or `catalog`"},
      {R"({"kind": "embedded", "id": "a", "id": "b"})", "duplicate field `id`"},
      {"null", "invalid type"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    std::string message = parsed ? (read_model_ref(*parsed) ? "" : read_model_ref(*parsed).error().message())
                                 : parsed.error().message();
    EXPECT_NE(message.find(c.error_part), std::string::npos) << c.text << ": " << message;
  }
}

}  // namespace
}  // namespace corvane::model
