// The in-process embedding runner on the tiny encoder graphs: pooling as each model was
// trained (checked against numpy's vectors of the same graph), batches that give the vectors
// of single texts, model folders fetched from a loopback hub, and graphs it cannot feed.

#include "embeddings/embedding_model.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "daemon/embedding_paths.h"
#include "embeddings/embedding_fixtures.h"
#include "model/registry/registry_origins.h"
#include "support/build_paths.h"
#include "support/fake_model_hub.h"
#include "support/temp_dir.h"

namespace corvane::embeddings {
namespace {

// Exercises the runner through its two entrances: EmbeddingModel::open on a ready folder, and
// create_embedding_model, which first fills a cache folder from a hub. Successful paths compare
// whole vectors, either with stored goldens or with another run of the same text; failing paths
// compare the error text and what is left on disk. Environment overrides and temporary folders are
// scoped objects, so they must be declared before the runner call that depends on them and stay
// alive throughout it.
constexpr EmbeddingModelId kModels[] = {EmbeddingModelId::BgeLargeEnV15, EmbeddingModelId::BgeSmallEnV15,
                                        EmbeddingModelId::JinaEmbeddingsV2BaseCode};

// Judges by the worst single component, not by a sum, so the tolerance means the same at widths
// 384 and 1024. The size check comes first because the loop indexes `want` by the length of `got`;
// a mismatch returns from this helper only, and the calling test goes on.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  float worst = 0.0f;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
  EXPECT_LE(worst, tolerance) << what;
}

TEST(EmbeddingRunner, TheModelTableNamesTheThreeModels) {
  struct Row {
    EmbeddingModelId id;
    const char* name;
    const char* repository;
    std::size_t width;
    Pooling pooling;
  };
  // Written out by hand instead of being read from the table, so that a changed width, repository
  // or pooling shows up here.
  const Row rows[] = {
      {EmbeddingModelId::BgeLargeEnV15, "bge-large-en-v1.5", "BAAI/bge-large-en-v1.5", 1024, Pooling::Cls},
      {EmbeddingModelId::BgeSmallEnV15, "bge-small-en-v1.5", "BAAI/bge-small-en-v1.5", 384, Pooling::Cls},
      {EmbeddingModelId::JinaEmbeddingsV2BaseCode, "jina-embeddings-v2-base-code",
       "jinaai/jina-embeddings-v2-base-code", 768, Pooling::MaskedMean},
  };
  for (const auto& row : rows) {
    const auto& info = embedding_model_info(row.id);
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.repository, row.repository);
    EXPECT_EQ(info.width, row.width);
    EXPECT_EQ(info.pooling, row.pooling);
  }
}

TEST(EmbeddingRunner, PoolsAsNumpyDoesAndBatchesLikeSingleTexts) {
  // The goldens are an object keyed by model name; each entry is an array of rows holding a "text"
  // and the expected vector under the name of its pooling.
  auto goldens = json::parse(testing::read_text(testing::embedding_fixtures() / "pooling_goldens.json"));
  ASSERT_TRUE(goldens) << goldens.error().message();
  for (auto id : kModels) {
    const auto& info = embedding_model_info(id);
    const std::string name(info.name);
    auto model = EmbeddingModel::open(info, testing::embedding_fixtures() / name, 1);
    ASSERT_TRUE(model) << name << ": " << model.error().message();
    EXPECT_EQ((*model)->width(), info.width);
    EXPECT_EQ((*model)->max_tokens(), 512u) << name << ": the fixture's config allows 512 positions";

    std::vector<std::string> texts;
    for (const auto& row : (*goldens)[name]) texts.push_back(row["text"].get<std::string>());
    // All texts go through in one call first; the loop below then embeds each one alone and
    // compares it with its place in this batch.
    auto batch = (*model)->embed(texts);
    ASSERT_TRUE(batch) << name << ": " << batch.error().message();
    ASSERT_EQ(batch->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& row = (*goldens)[name][i];
      // The two bge models are compared with "cls" and the jina model with "mean", so a runner
      // that pools the wrong way lands on the wrong golden.
      auto want = row[info.pooling == Pooling::Cls ? "cls" : "mean"].get<std::vector<float>>();
      expect_near((*batch)[i], want, 1e-4f, name + " / " + texts[i]);
      const std::string one[] = {texts[i]};
      auto single = (*model)->embed(one);
      ASSERT_TRUE(single) << single.error().message();
      // Tighter than the golden check, 1e-5 against 1e-4, because both sides come from the same
      // runner: neighbours in a batch must not shift a text's vector.
      expect_near(single->front(), (*batch)[i], 1e-5f, name + " alone / " + texts[i]);
    }
    // An empty request is a success with an empty list, not an error.
    EXPECT_TRUE((*model)->embed({})->empty());
  }
}

TEST(EmbeddingRunner, LongTextsAreCutAndBigRequestsRunInBatches) {
  const auto& info = embedding_model_info(EmbeddingModelId::BgeSmallEnV15);
  auto model = EmbeddingModel::open(info, testing::embedding_fixtures() / std::string(info.name), 1);
  ASSERT_TRUE(model) << model.error().message();
  std::string long_text;
  // 700 words against the fixture's limit of 512 tokens: the text has to be cut for the request to
  // succeed at all.
  for (int i = 0; i < 700; ++i) long_text += "fox ";
  std::vector<std::string> texts(70, "hello world");
  // Placed among short texts, so the request also mixes very different lengths.
  texts[33] = long_text;
  auto vectors = (*model)->embed(texts);
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 70u);
  expect_near((*vectors)[69], (*vectors)[0], 1e-5f, "the same text in another batch");
  // The long text's vector must come back at index 33, not be lost or replaced by a neighbour's
  // when the batches are put together.
  EXPECT_NE((*vectors)[33], (*vectors)[0]);
}

TEST(EmbeddingRunner, AGraphItCannotFeedIsRefusedAtOpening) {
  testing::TempDir folder;
  const auto& info = embedding_model_info(EmbeddingModelId::BgeSmallEnV15);
  std::filesystem::copy(testing::embedding_fixtures() / std::string(info.name), folder.path(),
                        std::filesystem::copy_options::recursive);
  // Only the graph is swapped; the tokenizer and config copied above stay valid, so the refusal
  // can come from nothing but the graph's inputs.
  std::filesystem::copy_file(testing::tiny_onnx(), folder / "model.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  auto model = EmbeddingModel::open(info, folder.path());
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().display(),
            "AI error: bge-small-en-v1.5: the graph asks for input `x`, which the runner does not feed");

  // The unsuitable graph is still in place, yet the error must now name the tokenizer: a missing
  // file is reported ahead of the graph's inputs.
  std::filesystem::remove(folder / "tokenizer.json");
  model = EmbeddingModel::open(info, folder.path());
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().message().find("tokenizer.json"), std::string::npos) << model.error().message();
}

TEST(EmbeddingRunner, MissingFilesAreFetchedFromTheHubOnce) {
  testing::FakeModelHub hub;
  ScopedEnv origin{std::string(model::registry::kHubOriginVariable), hub.origin()};
  const auto fixture = testing::embedding_fixtures() / "bge-small-en-v1.5";
  // The hub keeps the graph under onnx/, while the cache folder is flat: onnx/model.onnx is stored
  // as model.onnx beside the other two files.
  const std::pair<const char*, const char*> files[] = {
      {"/BAAI/bge-small-en-v1.5/resolve/main/onnx/model.onnx", "model.onnx"},
      {"/BAAI/bge-small-en-v1.5/resolve/main/tokenizer.json", "tokenizer.json"},
      {"/BAAI/bge-small-en-v1.5/resolve/main/config.json", "config.json"},
  };
  for (const auto& [path, file] : files) hub.set_file(path, {testing::read_text(fixture / file)});
  testing::TempDir cache;
  auto model = create_embedding_model(EmbeddingModelId::BgeSmallEnV15, cache.path());
  ASSERT_TRUE(model) << model.error().message();
  const std::string texts[] = {"hello world"};
  auto vectors = (*model)->embed(texts);
  ASSERT_TRUE(vectors) << vectors.error().message();
  EXPECT_EQ(vectors->front().size(), 384u);
  for (const auto& [path, file] : files) {
    EXPECT_EQ(hub.request_count(path), 1u) << path;
    EXPECT_TRUE(std::filesystem::exists(cache / "bge-small-en-v1.5" / file)) << file;
  }
  // A second creation on the same cache must find the three files there; the request counts stay
  // at 1.
  ASSERT_TRUE(create_embedding_model(EmbeddingModelId::BgeSmallEnV15, cache.path()));
  for (const auto& [path, file] : files) EXPECT_EQ(hub.request_count(path), 1u) << path << ": fetched again";
}

TEST(EmbeddingRunner, WithoutTheHubCreationFailsAndKeepsNothingHalfMade) {
  ScopedEnv origin{std::string(model::registry::kHubOriginVariable), "http://127.0.0.1:1"};
  testing::TempDir cache;
  auto model = create_embedding_model(EmbeddingModelId::JinaEmbeddingsV2BaseCode, cache.path());
  ASSERT_FALSE(model);
  EXPECT_TRUE(model.error().message().starts_with("fetch jinaai/jina-embeddings-v2-base-code/onnx/model.onnx: "))
      << model.error().message();
  // Creation does not fetch a file it finds in the cache, so a partial model.onnx left behind
  // would be taken for the real one next time.
  EXPECT_FALSE(std::filesystem::exists(cache / "jina-embeddings-v2-base-code" / "model.onnx"));
}

TEST(EmbeddingRunner, TheCacheDirectoryFollowsItsVariable) {
  {
    // The variable's value is the folder itself, with nothing appended. The inner scope restores
    // it before the fallback is checked.
    ScopedEnv dir{std::string(daemon::kEmbedCacheVariable), "/srv/embed-cache"};
    EXPECT_EQ(daemon::default_embed_cache_dir(), "/srv/embed-cache");
  }
  // Without the variable the folder is built from XDG_CACHE_HOME, this time with
  // corvane/embeddings appended.
  ScopedEnv unset{std::string(daemon::kEmbedCacheVariable), std::nullopt};
  ScopedEnv xdg{"XDG_CACHE_HOME", "/var/cache/u"};
  EXPECT_EQ(daemon::default_embed_cache_dir(), "/var/cache/u/corvane/embeddings");
}

}  // namespace
}  // namespace corvane::embeddings
