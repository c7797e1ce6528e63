// The hub and ModelScope clients against the loopback hub.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/seams.h"
#include "model/registry/hf_hub.h"
#include "model/registry/modelscope.h"
#include "model/registry/registry_http.h"
#include "model/registry/registry_origins.h"
#include "support/fake_model_hub.h"

namespace corvane::model::registry {
namespace {

using published_config::ModelVersion;
using testing::FakeModelHub;

constexpr std::string_view kDash = "\xe2\x80\x94";

class HubClient : public ::testing::Test {
 protected:
  FakeModelHub hub;
  ScopedEnv env{"CORVANE_ENV", std::nullopt};
  ScopedEnv origin{std::string(kHubOriginVariable), hub.origin()};
  HubFetcher fetcher;
};

TEST_F(HubClient, MovingRefsResolveOnceAndPinnedOnesNever) {
  hub.set_revision("org/model", "main", "c0ffee");
  const std::string path = FakeModelHub::revision_path("org/model", "main");
  EXPECT_EQ(fetcher.resolve_revision("org/model", ModelVersion::latest(), std::nullopt).value(), "c0ffee");
  EXPECT_EQ(fetcher.resolve_revision("org/model", ModelVersion::latest(), std::nullopt).value(), "c0ffee");
  EXPECT_EQ(fetcher.resolve_revision("org/model", ModelVersion::tag("main"), std::nullopt).value(), "c0ffee");
  EXPECT_EQ(hub.request_count(path), 1u);
  EXPECT_EQ(fetcher.resolve_revision("org/model", ModelVersion::pinned("abc"), std::nullopt).value(), "abc");
  EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HubClient, FailuresAreNotCached) {
  const std::string path = FakeModelHub::revision_path("org/late", "v1");
  auto missing = fetcher.resolve_revision("org/late", ModelVersion::tag("v1"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RegistryError::Kind::RevisionUnresolved);
  EXPECT_TRUE(missing.error().is(EngineError::Cause::NotFound));
  const std::string url = hub.origin() + path;
  EXPECT_EQ(missing.error().text(),
            fmt::format("revision resolution failed for 'org/late' @ 'v1': http: GET {} \xe2\x86\x92 HTTP 404 Not Found "
                        "{} a moving ref must resolve to an immutable revision at fetch time (D5); nothing was downloaded",
                        url, kDash));
  hub.set_revision("org/late", "v1", "beef");
  EXPECT_EQ(fetcher.resolve_revision("org/late", ModelVersion::tag("v1"), std::nullopt).value(), "beef");
  EXPECT_EQ(hub.request_count(path), 2u);
}

TEST_F(HubClient, GatedRepositoriesNestTheTokenAdvice) {
  for (int status : {401, 403}) {
    hub.set_reply(FakeModelHub::revision_path("org/gated", "main"), status, R"({"error":"gated"})");
    auto result = fetcher.resolve_revision("org/gated", ModelVersion::latest(), std::string("hf_secret_token"));
    ASSERT_FALSE(result);
    const std::string status_text = status == 401 ? "401 Unauthorized" : "403 Forbidden";
    EXPECT_EQ(result.error().message,
              fmt::format("http: 'org/gated' is gated or private (HTTP {}) {} set a Hub token env var (e.g. `export "
                          "HF_TOKEN=\xe2\x80\xa6`) and reference it as the model's credential (\"$HF_TOKEN\")",
                          status_text, kDash));
    EXPECT_TRUE(result.error().is(EngineError::Cause::Unauthenticated));
    EXPECT_EQ(result.error().text().find("hf_secret_token"), std::string::npos);
  }
}

TEST_F(HubClient, ReplyShapesBecomeCauses) {
  hub.set_reply(FakeModelHub::revision_path("org/blank", "main"), 200, R"({"sha": "   "})");
  hub.set_reply(FakeModelHub::revision_path("org/nosha", "main"), 200, R"({"id": "org/nosha"})");
  hub.set_reply(FakeModelHub::revision_path("org/twice", "main"), 200, R"({"sha": "a", "sha": "b"})");
  EXPECT_EQ(fetcher.resolve_revision("org/blank", ModelVersion::latest(), std::nullopt).error().message,
            "revision-API response carries an empty sha");
  EXPECT_EQ(fetcher.resolve_revision("org/nosha", ModelVersion::latest(), std::nullopt).error().message,
            "unexpected revision-API shape: missing field `sha`");
  EXPECT_TRUE(fetcher.resolve_revision("org/twice", ModelVersion::latest(), std::nullopt)
                  .error()
                  .message.starts_with("unexpected revision-API shape: duplicate field `sha`"));
}

TEST_F(HubClient, TreeListsFilesInOrder) {
  hub.set_tree("org/model", "c0ffee",
               {{"z.gguf", "file"}, {"onnx", "directory"}, {"onnx/model.onnx", "file"}, {"a.json", "file"}});
  auto files = fetcher.list_files("org/model", "c0ffee", std::nullopt);
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (std::vector<std::string>{"z.gguf", "onnx/model.onnx", "a.json"}));
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].query, "recursive=true");

  hub.set_tree("org/empty", "c0ffee", {});
  EXPECT_TRUE(fetcher.list_files("org/empty", "c0ffee", std::nullopt).value().empty());

  hub.set_reply(FakeModelHub::tree_path("org/object", "c0ffee"), 200, R"({"path": "a", "type": "file"})");
  auto object = fetcher.list_files("org/object", "c0ffee", std::nullopt);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().kind, RegistryError::Kind::TreeUnavailable);
  EXPECT_EQ(object.error().text(),
            fmt::format("file-tree enumeration failed for 'org/object' @ 'c0ffee': unexpected tree-API shape: invalid "
                        "type: map, expected a sequence {} the fetcher never guesses sibling files; nothing was "
                        "downloaded",
                        kDash));
}

TEST_F(HubClient, RepositoryIdsStayInThePath) {
  hub.set_revision("org/m%3Fx%3D1", "main", "abc");
  EXPECT_EQ(fetcher.resolve_revision("org/m?x=1", ModelVersion::latest(), std::nullopt).value(), "abc");
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].raw_path, "/api/models/org/m%3Fx%3D1/revision/main");
  EXPECT_EQ(hub.requests()[0].query, "");
}

TEST_F(HubClient, TokenStaysWithTheFirstOrigin) {
  ScopedEnv localhost{std::string(kHubOriginVariable), hub.localhost_origin()};
  hub.set_redirect(FakeModelHub::revision_path("org/moved", "main"), hub.origin() + "/mirror/revision");
  hub.set_reply("/mirror/revision", 200, R"({"sha": "feed"})");
  EXPECT_EQ(fetcher.resolve_revision("org/moved", ModelVersion::latest(), std::string("hf_secret_token")).value(),
            "feed");
  auto seen = hub.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].header("host").starts_with("localhost:"));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer hf_secret_token");
  EXPECT_TRUE(seen[1].header("host").starts_with("127.0.0.1:"));
  EXPECT_EQ(seen[1].header("authorization"), "");
}

TEST_F(HubClient, SameOriginRedirectsKeepTheToken) {
  hub.set_redirect(FakeModelHub::revision_path("org/renamed", "main"), "/api/models/org/new/revision/main", 307);
  hub.set_revision("org/new", "main", "0a");
  EXPECT_EQ(fetcher.resolve_revision("org/renamed", ModelVersion::latest(), std::string("tok")).value(), "0a");
  auto seen = hub.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].raw_path, "/api/models/org/new/revision/main");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer tok");
}

TEST_F(HubClient, RedirectLoopsEnd) {
  hub.set_redirect("/loop", "/loop");
  auto result = hub_get(hub.origin() + "/loop", "org/loop", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("too many redirects (more than 10)"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(hub.request_count("/loop"), 11u);
}

TEST_F(HubClient, SilentHubFailsByTheLowSpeedLimit) {
  ScopedRegistryOverrides limits({.limits = RegistryRequestLimits{
                                      .connect_timeout = std::chrono::seconds(5),
                                      .low_speed = {.bytes_per_second = 100, .window = std::chrono::seconds(1)}}});
  hub.set_stall(FakeModelHub::revision_path("org/silent", "main"), R"({"sha")");
  const auto started = std::chrono::steady_clock::now();
  auto result = fetcher.resolve_revision("org/silent", ModelVersion::latest(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(EngineError::Cause::TimedOut));
  EXPECT_NE(result.error().message.find("stalled: less than 100 bytes/s for 1 s"), std::string::npos)
      << result.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(HubClient, ModelScopeListsFilesButNoTrees) {
  ScopedRegistryOverrides overrides({.modelscope_base = hub.origin()});
  hub.set_reply(FakeModelHub::files_path("qwen/tiny"), 200,
                R"({"Code": 200, "Data": {"Files": [{"Path": "onnx", "Type": "tree"}, {"Path": "onnx/model.onnx", "Type": "blob"}]}})");
  auto files = list_modelscope_files("qwen/tiny", "master", std::string("ms_token"));
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, std::vector<std::string>{"onnx/model.onnx"});
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].query, "Revision=master&Recursive=true");
  EXPECT_EQ(hub.requests()[0].header("authorization"), "Bearer ms_token");

  struct Case {
    std::string repo;
    int status;
    std::string body;
    std::string cause;
  };
  const Case cases[] = {
      {"qwen/null", 200, R"({"Data": null})", "files-API response lists no files"},
      {"qwen/none", 200, R"({"Data": {"Files": []}})", "files-API response lists no files"},
      {"qwen/gated", 403, "{}", "HTTP 403 Forbidden"},
      {"qwen/gone", 404, "{}", "HTTP 404 Not Found"},
      {"qwen/twice", 200, R"({"Data": {"Files": [{"Path": "a", "Path": "b", "Type": "blob"}]}})",
       "unexpected files-API shape: duplicate field `Path`"},
  };
  for (const auto& c : cases) {
    hub.set_reply(FakeModelHub::files_path(c.repo), c.status, c.body);
    auto result = list_modelscope_files(c.repo, "master", std::nullopt);
    ASSERT_FALSE(result) << c.repo;
    EXPECT_EQ(result.error().kind, RegistryError::Kind::TreeUnavailable) << c.repo;
    EXPECT_TRUE(result.error().message.starts_with(c.cause)) << result.error().message;
  }
}

TEST(RegistryHttp, ModelScopeUnreachableIsAnHttpError) {
  ScopedRegistryOverrides overrides({.modelscope_base = "http://127.0.0.1:1"});
  auto result = list_modelscope_files("qwen/tiny", "master", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RegistryError::Kind::Http);
  EXPECT_TRUE(result.error().text().starts_with("http: files qwen/tiny@master: request to http://127.0.0.1:1/"))
      << result.error().text();
  EXPECT_TRUE(result.error().is(EngineError::Cause::Unreachable));
}

TEST(RegistryErrorText, EveryVariant) {
  using published_config::RegistryKind;
  EXPECT_EQ(RegistryError::cannot_fetch(RegistryKind::OllamaLibrary, "no server").text(),
            "registry OllamaLibrary cannot fetch: no server");
  EXPECT_EQ(RegistryError::cannot_fetch(RegistryKind::None, "x").text(), "registry None cannot fetch: x");
  EXPECT_EQ(RegistryError::credential_env_missing("HF_TOKEN").text(),
            fmt::format("credential env var 'HF_TOKEN' is not set {} export it (`export HF_TOKEN=\xe2\x80\xa6`) or remove "
                        "the credential from the model spec",
                        kDash));
  EXPECT_EQ(RegistryError::no_valid_file_set("no gguf").text(), "no valid file set: no gguf");
  EXPECT_EQ(RegistryError::http("boom").text(), "http: boom");
}

}  // namespace
}  // namespace corvane::model::registry
