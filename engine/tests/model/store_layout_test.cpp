/*
 * Covers how a model name becomes a file inside the store: repository directory names, the GGUF
 * file check, the store key format and the lookup through index and aliases. The tests that touch
 * files set CORVANE_MODELS_DIR to a temporary directory first, since the path functions take no
 * root argument. Lookups may change the disk, because finding a built-in model can move an old
 * flat file to its new place, so the order of steps in those tests matters.
 */
#include "model/store_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/seams.h"
#include "model/builtin_role_models.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;

// The name is a format prefix and the repository with "/" turned into "--", letter case and dots
// kept. An empty repository gives "invalid" as its name part, and the remote format gives an empty
// string, so a caller must not join that result to the store path unchecked.
TEST(StoreLayout, RepositoryDirectoryNames) {
  EXPECT_EQ(repo_dir_name(WeightFormat::Gguf, "Qwen/Qwen2.5-0.5B-Instruct-GGUF"), "gguf--Qwen--Qwen2.5-0.5B-Instruct-GGUF");
  EXPECT_EQ(repo_dir_name(WeightFormat::Onnx, ""), "onnx--invalid");
  EXPECT_EQ(repo_dir_name(WeightFormat::TensorRtEngine, "org/model"), "tensorrt--org--model");
  EXPECT_EQ(repo_dir_name(WeightFormat::Gguf, "Org/Model.v2"), "gguf--Org--Model.v2");
  EXPECT_EQ(repo_dir_name(WeightFormat::Remote, "org/model"), "");
}

TEST(StoreLayout, GgufMagicIsTheFirstFourBytes) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool gguf;
  };
  // The explicit length 7 keeps the bytes after the nul; built from the literal alone, the string
  // would end at "GGUF" and repeat the case before it.
  const Case cases[] = {
      {"three.bin", "GGU", false}, {"magic.bin", "GGUF", true}, {"more.bin", std::string("GGUF\0\1\2", 7), true},
      {"other.bin", "GGML....", false}, {"empty.bin", "", false},
  };
  for (const auto& c : cases) {
    testing::write_text(dir / c.name, c.bytes);
    EXPECT_EQ(is_gguf_file(dir / c.name), c.gguf) << c.name;
  }
  EXPECT_FALSE(is_gguf_file(dir / "missing.gguf"));
  // A directory and a missing path answer false like any other file that is not GGUF.
  EXPECT_FALSE(is_gguf_file(dir.path()));
}

TEST(StoreLayout, LegacyFlatFileIsMovedIntoPlace) {
  testing::TempDir dir;
  ScopedEnv models("CORVANE_MODELS_DIR", dir.path().string());
  const auto& chat = *builtin_model_for("chat");
  const fs::path target = dir / "gguf--ggml-org--gemma-3-4b-it-GGUF" / "gemma-3-4b-it-Q4_K_M.gguf";
  EXPECT_EQ(local_model_file_path(chat), target);
  // The store is still empty, so asking for the path above did not create the file.
  EXPECT_FALSE(locate_local_model_file(chat));

  // A zero-length file in place counts as absent; a non-empty legacy file replaces it.
  testing::write_text(target, "");
  testing::write_text(dir / "gemma-3-4b-it-Q4_K_M.gguf", "GGUF weights");
  // This call performs the move; the two checks below look at its effect on disk.
  EXPECT_TRUE(locate_local_model_file(chat));
  EXPECT_EQ(testing::read_text(target), "GGUF weights");
  EXPECT_FALSE(fs::exists(dir / "gemma-3-4b-it-Q4_K_M.gguf"));
  // The chat model is the only file in this store, so the reviewer role has to resolve to that
  // same file.
  EXPECT_TRUE(locate_local_model_file(*builtin_model_for("reviewer")));
}

TEST(StoreKey, EscapedFieldsSurviveARoundTrip) {
  // "|" separates the fields and "%" starts an escape, so both are escaped inside a field:
  // "a|b%7C" becomes "a%7Cb%257C". Without escaping "%" as well, the text "%7C" in a name would be
  // read back as "|".
  StoreKeyParts parts{ModelVersion::tag("v|1%"), "a|b%7C", std::string("q|4"), RegistryKind::HuggingFace,
                      WeightFormat::Gguf};
  const std::string key = format_model_store_key(parts);
  EXPECT_EQ(key, "mel1|hugging-face|a%7Cb%257C|gguf|q%7C4|tag=v%7C1%25");
  EXPECT_EQ(parse_model_store_key(key), parts);
  auto plain = parse_model_store_key("mel1|hugging-face|x|gguf||latest");
  ASSERT_TRUE(plain);
  // The fifth field is empty, which is read as no quant at all and not as an empty one.
  EXPECT_FALSE(plain->quant);
  // The reader takes the short spelling "tensorrt", while the writer gives "tensor-rt-engine".
  // Parsing and formatting a key can therefore change its text, so such keys should be compared in
  // parsed form.
  auto tensorrt = parse_model_store_key("mel1|none|x|tensorrt||sha=abc");
  ASSERT_TRUE(tensorrt);
  EXPECT_EQ(tensorrt->format, WeightFormat::TensorRtEngine);
  EXPECT_EQ(format_model_store_key(*tensorrt), "mel1|none|x|tensor-rt-engine||sha=abc");
  // In order: one field too few, one too many, a wrong prefix, an unknown registry, a format in
  // upper case, and a version that is none of latest, tag= or sha=.
  for (const char* bad : {"mel1|hugging-face|x|gguf|latest", "mel1|hugging-face|x|gguf|||latest",
                          "mel2|hugging-face|x|gguf||latest", "mel1|hub|x|gguf||latest", "mel1|hugging-face|x|GGUF||latest",
                          "mel1|hugging-face|x|gguf||main"}) {
    EXPECT_FALSE(parse_model_store_key(bad)) << bad;
  }
}

TEST(StoreIndex, NamesResolveToPresentFilesInsideTheStore) {
  testing::TempDir dir;
  ScopedEnv models("CORVANE_MODELS_DIR", dir.path().string());
  testing::write_text(dir / "a" / "model.gguf", "GGUF");
  testing::write_text(dir / "flat.gguf", "GGUF");
  testing::write_text(dir / "empty.gguf", "");
  // This file really exists outside the store, so the "climbs" and "sneaky" lookups fail because
  // of where they point and not because nothing is there.
  testing::write_text(dir.path().parent_path() / "outside-corvane-test.gguf", "GGUF");
  testing::write_text(dir / "index.json", R"({"entries": [
    {"key": "mel1|hugging-face|org/a|gguf||latest", "file": "a/model.gguf", "size_bytes": 4},
    {"key": "org/legacy", "file": "flat.gguf", "size_bytes": 4, "pinned": true, "digest": null, "refs": ["c@1"]},
    {"key": "empty", "file": "empty.gguf", "size_bytes": 0},
    {"key": "climbs", "file": "../outside-corvane-test.gguf", "size_bytes": 4},
    {"key": "absolute", "file": ")" + (dir / "flat.gguf").string() + R"(", "size_bytes": 4},
    {"key": "sneaky", "file": "a/../../outside-corvane-test.gguf", "size_bytes": 4}
  ], "tick": 3, "schema_version": 1})");
  testing::write_text(dir / "alias.json", R"({"version": 1, "aliases": {"my-model": "mel1|hugging-face|org/a|gguf||latest",
    "dangling": "nothing"}})");
  // The load also brings in alias.json, which is how "my-model" resolves below. The index says
  // schema version 1 and flat.gguf is expected at its old path, so the load leaves that file in
  // place.
  StoreIndex index = load_store_index();
  EXPECT_EQ(index.entries.size(), 6u);
  EXPECT_EQ(index.tick, 3u);
  EXPECT_TRUE(index.entries[1].pinned);
  struct Case {
    const char* name;
    std::optional<fs::path> path;
  };
  // A full store key also reaches the entry recorded under the bare name "org/legacy". "absolute"
  // names a file inside the store and is still refused, because recorded paths must be relative.
  // "dangling" has an alias but no entry behind it, and the zero-length file counts as not
  // installed.
  const Case cases[] = {
      {"mel1|hugging-face|org/a|gguf||latest", dir / "a/model.gguf"},
      {"my-model", dir / "a/model.gguf"},
      {"mel1|hugging-face|org/legacy|gguf||latest", dir / "flat.gguf"},
      {"dangling", std::nullopt},
      {"empty", std::nullopt},
      {"climbs", std::nullopt},
      {"absolute", std::nullopt},
      {"sneaky", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_model_path(index, c.name), c.path) << c.name;
  // The file lies outside the TempDir, so it has to be removed by hand.
  fs::remove(dir.path().parent_path() / "outside-corvane-test.gguf");
}

TEST(StoreIndex, UnreadableIndexLoadsEmpty) {
  testing::TempDir dir;
  ScopedEnv models("CORVANE_MODELS_DIR", dir.path().string());
  // One entry without its size spoils the whole index, not just that entry. The store holds no
  // model files, so there is nothing to rebuild entries from.
  for (const char* text : {"", "{", R"({"entries": [{"key": "k", "file": "f"}]})", R"({"entries": 5})", "[1] x"}) {
    testing::write_text(dir / "index.json", text);
    EXPECT_TRUE(load_store_index().entries.empty()) << text;
  }
  // The array form goes by position: entries, then tick, then schema version.
  testing::write_text(dir / "index.json", R"([[{"key": "k", "file": "f", "size_bytes": 1}], 7, 1])");
  StoreIndex index = load_store_index();
  EXPECT_EQ(index.entries.size(), 1u);
  EXPECT_EQ(index.tick, 7u);
  EXPECT_EQ(index.schema_version, 1u);
}

}  // namespace
}  // namespace corvane::model
