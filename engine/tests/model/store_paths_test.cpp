// Where a model's files go: direct URLs, revisions, Ollama models, downloads in progress and
// the directory of a store key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/seams.h"
#include "model/builtin_role_models.h"
#include "model/store/store_key.h"
#include "model/store_layout.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;

// The hash part of a URL directory name.
std::string hash_of(const std::string& name) { return name.substr(name.rfind('-') + 1); }

// A name is the format, "--url-", a readable rest of the URL and a hash. The readable part drops
// the scheme and turns characters such as "/" into "-", so different URLs can share it; the 12
// characters after the last "-" tell them apart.
TEST(StorePaths, DirectUrlDirectories) {
  EXPECT_EQ(url_store_dir_name(WeightFormat::Gguf, "http://192.0.2.7/models/tiny-q4.gguf"),
            "gguf--url-192.0.2.7-models-tiny-q4.gguf-6bf810a07380");

  // 20 characters of scheme, host and slash plus 80 letters make the 100 asserted below.
  const std::string long_url = "https://example.org/" + std::string(80, 'a');
  ASSERT_EQ(long_url.size(), 100u);
  // The readable part is cut at 40 characters: "example.org-" takes 12, which leaves room for 28
  // of the 80 letters. The hash is taken from the same call, so this line pins down the shape and
  // the cut.
  EXPECT_EQ(url_store_dir_name(WeightFormat::Onnx, long_url),
            "onnx--url-example.org-" + std::string(40 - 12, 'a') + "-" + hash_of(url_store_dir_name(WeightFormat::Onnx, long_url)));

  // Both schemes must go, not just the first, and the space becomes "-" like the slash.
  const std::string twice = url_store_dir_name(WeightFormat::Gguf, "https://https://a b/c");
  EXPECT_TRUE(twice.starts_with("gguf--url-a-b-c-")) << twice;
  EXPECT_EQ(hash_of(twice).size(), 12u);

  const std::string plain = url_store_dir_name(WeightFormat::Gguf, "http://host/m.gguf");
  const std::string secure = url_store_dir_name(WeightFormat::Gguf, "https://host/m.gguf");
  // Cutting at the last "-" leaves the readable part, equal for http and https. The hashes still
  // differ, so the scheme counts in the hash and the two downloads get separate directories.
  EXPECT_EQ(plain.substr(0, plain.rfind('-')), secure.substr(0, secure.rfind('-')));
  EXPECT_NE(hash_of(plain), hash_of(secure));

  EXPECT_TRUE(url_store_dir_name(WeightFormat::TensorRtEngine, "https://h/x").starts_with("tensor-rt-engine--url-h-x-"));
  EXPECT_TRUE(url_store_dir_name(WeightFormat::Remote, "https://h/x").starts_with("remote--url-h-x-"));
  // A character outside ASCII is one "-", whatever its length in bytes.
  EXPECT_TRUE(url_store_dir_name(WeightFormat::Gguf, "https://h/\xc3\xa9t\xc3\xa9").starts_with("gguf--url-h--t--"));
}

// The latest version adds nothing; a tag or a pinned hash adds one path component. Inside it "/"
// becomes "-" so that it stays a single component, and 70 characters are cut to 64. Empty, "." and
// ".." would name the directory itself or its parent, so they add nothing, while "..." is an
// ordinary name. An empty directory stays empty instead of turning into "/abc".
TEST(StorePaths, RevisionSubDirectories) {
  struct Case {
    std::string dir;
    ModelVersion version;
    std::string expected;
  };
  const Case cases[] = {
      {"gguf--o--m", ModelVersion::latest(), "gguf--o--m"},
      {"gguf--o--m", ModelVersion::tag("v1.0"), "gguf--o--m/v1.0"},
      {"gguf--o--m", ModelVersion::pinned("abc123"), "gguf--o--m/abc123"},
      {"gguf--o--m", ModelVersion::tag("refs/pr/1"), "gguf--o--m/refs-pr-1"},
      {"gguf--o--m", ModelVersion::tag(std::string(70, 't')), "gguf--o--m/" + std::string(64, 't')},
      {"gguf--o--m", ModelVersion::tag(""), "gguf--o--m"},
      {"gguf--o--m", ModelVersion::tag(".."), "gguf--o--m"},
      {"gguf--o--m", ModelVersion::tag("."), "gguf--o--m"},
      {"gguf--o--m", ModelVersion::tag("..."), "gguf--o--m/..."},
      {"", ModelVersion::pinned("abc"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(revision_store_subdir(c.dir, c.version), c.expected) << c.version.value;
}

// Both "/" and ":" become "_", and the same cleaned name serves for the directory and the file.
// The ".part" suffix goes after the whole file name, so a partial download lies beside its final
// file.
TEST(StorePaths, OllamaAndPartialPaths) {
  EXPECT_EQ(ollama_store_path("library/llama3:8b"), "ollama--library_llama3_8b/library_llama3_8b.ollama");
  EXPECT_EQ(ollama_store_path("qwen2.5"), "ollama--qwen2.5/qwen2.5.ollama");
  EXPECT_EQ(partial_download_path("/m/gguf--o--m/model.gguf"), fs::path("/m/gguf--o--m/model.gguf.part"));
}

TEST(StorePaths, KeyDirectories) {
  // Takes its arguments in another order than StoreKeyParts holds them. The registry is
  // HuggingFace in each key, even for the direct URL, so the cases show that the reference decides
  // between a repository directory and a URL directory.
  auto key = [](std::string reference, WeightFormat format, ModelVersion version) {
    return StoreKeyParts{std::move(version), std::move(reference), std::nullopt, RegistryKind::HuggingFace, format};
  };
  const std::string direct = "http://192.0.2.7/models/tiny-q4.gguf";
  struct Case {
    StoreKeyParts parts;
    std::string expected;
  };
  // A file inside a repository is dropped, leaving owner and repository. A hub URL is reduced in
  // the same way, and its subdirectory comes from the pinned "abc", not from the "main" in the
  // URL. A remote model has no directory when it names a repository, but has one when it is a URL.
  const Case cases[] = {
      {key("ggml-org/gemma-3-4b-it-GGUF/gemma-3-4b-it-Q4_K_M.gguf", WeightFormat::Gguf, ModelVersion::latest()),
       "gguf--ggml-org--gemma-3-4b-it-GGUF"},
      {key("ggml-org/gemma-3-4b-it-GGUF", WeightFormat::Gguf, ModelVersion::tag("v2")), "gguf--ggml-org--gemma-3-4b-it-GGUF/v2"},
      {key("https://huggingface.co/onnx-community/tiny/resolve/main/onnx/model.onnx?download=true", WeightFormat::Onnx,
           ModelVersion::pinned("abc")),
       "onnx--onnx-community--tiny/abc"},
      {key(direct, WeightFormat::Gguf, ModelVersion::latest()), "gguf--url-192.0.2.7-models-tiny-q4.gguf-6bf810a07380"},
      {key("org/model", WeightFormat::Remote, ModelVersion::tag("v1")), ""},
      {key(direct, WeightFormat::Remote, ModelVersion::latest()), url_store_dir_name(WeightFormat::Remote, direct)},
  };
  for (const auto& c : cases) EXPECT_EQ(store_dir_for_key(c.parts), c.expected) << c.parts.reference;
}

TEST(StorePaths, LegacyFileStaysWhenItCannotBeMoved) {
  testing::TempDir dir;
  ScopedEnv models("CORVANE_MODELS_DIR", dir.path().string());
  const auto& chat = *builtin_model_for("chat");
  const fs::path target = local_model_file_path(chat);
  // The legacy place is the same file name directly under the models directory, without the
  // model's own subdirectory.
  const fs::path legacy = dir / target.filename().string();
  fs::create_directories(target.parent_path());
  testing::write_text(legacy, "GGUF weights");
  {
    // The inner scope matters: the directory is writable again once it ends, which the second
    // lookup needs.
    testing::ScopedUnwritableDir locked(target.parent_path());
    if (!locked.ok()) GTEST_SKIP() << "no way to make a directory unwritable here";
    // Neither the rename nor the copy can put the file in place: the model is present
    // where it lies, and the next lookup tries again.
    EXPECT_TRUE(locate_local_model_file(chat));
    EXPECT_EQ(testing::read_text(legacy), "GGUF weights");
    EXPECT_FALSE(fs::exists(target));
  }
  // The lookup does the move itself: the same call now finds the target directory writable and
  // leaves the file in its new place alone.
  EXPECT_TRUE(locate_local_model_file(chat));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(legacy));
}

}  // namespace
}  // namespace corvane::model
