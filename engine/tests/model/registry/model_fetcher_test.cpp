// The registries' fetchers against the loopback hub, which also plays ModelScope and the
// Ollama registry.
#include "model/registry/model_fetcher.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "model/registry/bundled_fetcher.h"
#include "model/registry/credential.h"
#include "model/registry/direct_url_fetcher.h"
#include "model/registry/hf_hub.h"
#include "model/registry/modelscope.h"
#include "model/registry/ollama_fetcher.h"
#include "model/registry/registry_origins.h"
#include "model/source_spec.h"
#include "published_config/config_document.h"
#include "published_config/config_secret_refs.h"
#include "published_config/model_entries.h"
#include "support/fake_model_hub.h"

namespace corvane::model::registry {
namespace {

using published_config::ModelSpec;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;
using testing::FakeModelHub;

constexpr std::string_view kFetcherDash = "\xe2\x80\x94";

ModelSpec spec_of(RegistryKind registry, std::string repo, WeightFormat format = WeightFormat::Gguf,
                  ModelVersion version = ModelVersion::latest()) {
  ModelSpec spec;
  spec.registry = registry;
  spec.repo = std::move(repo);
  spec.format = format;
  spec.version = std::move(version);
  return spec;
}

class Fetchers : public ::testing::Test {
 protected:
  FakeModelHub hub;
  ScopedEnv env{"CORVANE_ENV", std::nullopt};
  ScopedEnv origin{std::string(kHubOriginVariable), hub.origin()};
  ScopedRegistryOverrides overrides{{.modelscope_base = hub.origin(), .ollama_registry_base = hub.origin()}};
  HubFetcher fetcher;
};

TEST_F(Fetchers, HubPlansAtThePinnedCommit) {
  hub.set_revision("org/m", "main", "c0ffee");
  hub.set_tree("org/m", "c0ffee", {{"README.md", "file"}, {"m-Q4_K_M.gguf", "file"}, {"m-Q8_0.gguf", "file"}});
  auto named = fetcher.resolve(spec_of(RegistryKind::HuggingFace, "org/m/m-Q8_0.gguf"), {});
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(*named, (ResolvedFetch{ResolvedFetch::HubPlan{hub.origin() + "/org/m/resolve/c0ffee", "c0ffee",
                                                          {{"m-Q8_0.gguf", true}}, "gguf--org--m", std::nullopt}}));

  auto quant = spec_of(RegistryKind::HuggingFace, "org/m");
  quant.quant = "q4_k_m";
  EXPECT_EQ(fetcher.resolve(quant, {}).value().get_if<ResolvedFetch::HubPlan>()->plan,
            (FetchPlan{{"m-Q4_K_M.gguf", true}}));
  EXPECT_EQ(hub.request_count(FakeModelHub::revision_path("org/m", "main")), 1u);

  // A pinned version and the listing form ask for no revision.
  auto pinned = spec_of(RegistryKind::HuggingFace, "org/m/m-Q8_0.gguf", WeightFormat::Gguf, ModelVersion::pinned("c0ffee"));
  EXPECT_EQ(fetcher.resolve(pinned, {}).value(), *named);
  EXPECT_EQ(fetcher.fetch(quant, "c0ffee", {}).value(), (FetchPlan{{"m-Q4_K_M.gguf", true}}));
  EXPECT_EQ(hub.request_count(FakeModelHub::revision_path("org/m", "main")), 1u);
  EXPECT_EQ(hub.request_count(FakeModelHub::tree_path("org/m", "c0ffee")), 4u);
}

TEST_F(Fetchers, HubRefusalsNameTheCause) {
  hub.set_revision("org/two", "main", "a1");
  hub.set_tree("org/two", "a1", {{"a.gguf", "file"}, {"b.gguf", "file"}});
  const struct {
    ModelSpec spec;
    RegistryError::Kind kind;
    std::string text;
  } cases[] = {
      {spec_of(RegistryKind::HuggingFace, "org/m", WeightFormat::Remote), RegistryError::Kind::CannotFetch,
       fmt::format("registry HuggingFace cannot fetch: a Remote-format spec is served by an endpoint {} nothing to fetch",
                   kFetcherDash)},
      {spec_of(RegistryKind::HuggingFace, "https://example.com/x.gguf"), RegistryError::Kind::NoValidFileSet,
       fmt::format("no valid file set: 'https://example.com/x.gguf' is not a Hub repo ref {} use "
                   "'<owner>/<repo>[/<path>]'",
                   kFetcherDash)},
      {spec_of(RegistryKind::HuggingFace, ""), RegistryError::Kind::NoValidFileSet,
       fmt::format("no valid file set: '' is not a Hub repo ref {} use '<owner>/<repo>[/<path>]'", kFetcherDash)},
      {spec_of(RegistryKind::HuggingFace, "org/two"), RegistryError::Kind::NoValidFileSet,
       fmt::format("no valid file set: repo 'org/two': has 2 .gguf files {} set a quant (e.g. \"Q4_K_M\") or name the "
                   "file",
                   kFetcherDash)},
  };
  for (const auto& c : cases) {
    auto result = fetcher.resolve(c.spec, {});
    ASSERT_FALSE(result) << c.spec.repo;
    EXPECT_EQ(result.error().kind, c.kind) << c.spec.repo;
    EXPECT_EQ(result.error().text(), c.text);
  }
  EXPECT_EQ(hub.requests().size(), 2u);  // only the planned repository was asked

  auto unknown = fetcher.resolve(spec_of(RegistryKind::HuggingFace, "org/gone"), {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, RegistryError::Kind::RevisionUnresolved);
  EXPECT_TRUE(unknown.error().is(EngineError::Cause::NotFound));
  EXPECT_EQ(fetcher.fetch(spec_of(RegistryKind::HuggingFace, "org/two"), "a1", {}).error().text(), cases[3].text);
}

TEST_F(Fetchers, CredentialsAreReadBeforeAnyRequest) {
  ScopedEnv token("FETCHER_TEST_TOKEN", "hf_secret_0123456789");
  ScopedEnv unset("FETCHER_TEST_UNSET", std::nullopt);
  ScopedEnv engine_key("CORVANE_KEY", "account-key-0123456789");
  hub.set_revision("org/private", "main", "b2");
  hub.set_tree("org/private", "b2", {{"w.gguf", "file"}});

  auto spec = spec_of(RegistryKind::HuggingFace, "org/private");
  spec.credential = "${FETCHER_TEST_TOKEN}";
  auto resolved = fetcher.resolve(spec, {});
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(resolved->get_if<ResolvedFetch::HubPlan>()->credential, "${FETCHER_TEST_TOKEN}");
  for (const auto& request : hub.requests()) EXPECT_EQ(request.header("authorization"), "Bearer hf_secret_0123456789");
  const size_t asked = hub.requests().size();

  for (const std::string reference : {"$FETCHER_TEST_UNSET", "${CORVANE_KEY}"}) {
    spec.credential = reference;
    const std::string name = credential_env_name(reference);
    EXPECT_EQ(fetcher.resolve(spec, {}).error(), RegistryError::credential_env_missing(name));
    EXPECT_EQ(fetcher.fetch(spec, "b2", {}).error(), RegistryError::credential_env_missing(name));
    spec.registry = RegistryKind::ModelScope;
    EXPECT_EQ(ModelScopeFetcher().resolve(spec, {}).error(), RegistryError::credential_env_missing(name));
    spec.registry = RegistryKind::HuggingFace;
  }
  EXPECT_EQ(hub.requests().size(), asked);
}

TEST_F(Fetchers, AnAppliedConfigurationKeepsTheReferenceAndNoTextHoldsTheToken) {
  const std::string token = "hf_configured_token_0123456789";
  ScopedEnv variable("HF_TOKEN", token);
  auto config = published_config::read_resolved_config(R"({
    "configId": "cfg-tokens",
    "models": {"items": [{"id": "gated", "provider": "local-runtime",
                          "source": {"kind": "gguf", "ref": "org/gated/w.gguf", "credential": "${HF_TOKEN}"}}]}
  })");
  ASSERT_TRUE(config) << config.error().message();
  published_config::collect_config_secret_refs(*config);
  auto entries = published_config::model_entries_of(config->models);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].source);
  EXPECT_EQ(entries[0].source->credential, "${HF_TOKEN}");

  hub.set_reply(FakeModelHub::revision_path("org/gated", "main"), 401, "{}");
  auto refused = fetcher.resolve(model_spec_from_source(*entries[0].source), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RegistryError::Kind::RevisionUnresolved);
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(refused.error().text().find(token), std::string::npos) << refused.error().text();

  ScopedEnv gone("HF_TOKEN", std::nullopt);
  auto missing = fetcher.resolve(model_spec_from_source(*entries[0].source), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("credential env var 'HF_TOKEN' is not set")) << missing.error().text();
}

TEST_F(Fetchers, ModelScopePlansAtTheRevisionText) {
  hub.set_reply(FakeModelHub::files_path("qwen/tiny"), 200,
                R"({"Data": {"Files": [{"Path": "onnx", "Type": "tree"}, {"Path": "onnx/model.onnx", "Type": "blob"},
                                       {"Path": "tokenizer.json", "Type": "blob"}, {"Path": "config.json", "Type": "blob"}]}})");
  ModelScopeFetcher modelscope;
  const FetchPlan plan{{"onnx/model.onnx", true}, {"tokenizer.json", true}, {"config.json", true}};
  for (const auto& [version, revision] : {std::pair{ModelVersion::latest(), "master"}, {ModelVersion::tag("v2"), "v2"},
                                          {ModelVersion::pinned("c0"), "c0"}}) {
    auto resolved = modelscope.resolve(spec_of(RegistryKind::ModelScope, " qwen/tiny ", WeightFormat::Onnx, version), {});
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_EQ(*resolved, (ResolvedFetch{ResolvedFetch::HubPlan{fmt::format("{}/models/qwen/tiny/resolve/{}", hub.origin(), revision),
                                                               revision, plan, "onnx--qwen--tiny", std::nullopt}}));
    EXPECT_EQ(hub.requests().back().query, fmt::format("Revision={}&Recursive=true", revision));
  }
  EXPECT_EQ(modelscope.fetch(spec_of(RegistryKind::ModelScope, "qwen/tiny", WeightFormat::Onnx), "v3", {}).value(), plan);
  EXPECT_EQ(hub.requests().back().query, "Revision=v3&Recursive=true");

  const size_t asked = hub.requests().size();
  EXPECT_EQ(modelscope.resolve(spec_of(RegistryKind::ModelScope, " qwen// "), {}).error().text(),
            fmt::format("no valid file set: 'qwen//' is not a ModelScope repo ref {} use '<owner>/<repo>'", kFetcherDash));
  EXPECT_EQ(modelscope.resolve(spec_of(RegistryKind::ModelScope, "qwen/tiny", WeightFormat::Remote), {}).error().text(),
            fmt::format("registry ModelScope cannot fetch: a Remote-format spec is served by an endpoint {} nothing to "
                        "fetch",
                        kFetcherDash));
  EXPECT_EQ(hub.requests().size(), asked);
  EXPECT_EQ(modelscope.resolve(spec_of(RegistryKind::ModelScope, "qwen/tiny", WeightFormat::Safetensors), {}).error().text(),
            "no valid file set: repo 'qwen/tiny': has no .safetensors weights in its file tree");
}

TEST_F(Fetchers, OllamaResolvesWithoutRequestsAndListsManifestBlobs) {
  OllamaFetcher ollama;
  auto spec = spec_of(RegistryKind::OllamaLibrary, " library/llama3:8b ");
  EXPECT_EQ(ollama.resolve(spec, {}).value(),
            (ResolvedFetch{ResolvedFetch::Ollama{"library/llama3:8b", "http://127.0.0.1:11434"}}));
  spec.endpoint = "http://gpu.lan:11434";
  EXPECT_EQ(ollama.resolve(spec, {}).value().get_if<ResolvedFetch::Ollama>()->endpoint, "http://gpu.lan:11434");
  EXPECT_EQ(ollama.resolve(spec_of(RegistryKind::OllamaLibrary, "  "), {}).error().text(),
            "registry OllamaLibrary cannot fetch: an empty tag names nothing to pull");
  EXPECT_TRUE(hub.requests().empty());

  hub.set_reply("/v2/library/llama3/manifests/8b", 200, R"({"schemaVersion": 2, "layers": [
      {"mediaType": "application/vnd.ollama.image.model", "digest": "sha256:aa", "size": 3},
      {"mediaType": "application/vnd.ollama.image.template", "digest": "sha256:bb", "size": 1}]})");
  EXPECT_EQ(ollama.fetch(spec, "ignored", {}).value(), (FetchPlan{{"blobs/sha256:aa", true}, {"blobs/sha256:bb", false}}));
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].header("accept"), "application/vnd.docker.distribution.manifest.v2+json");

  hub.set_reply("/v2/library/empty/manifests/latest", 200, R"({"layers": []})");
  hub.set_reply("/v2/library/odd/manifests/latest", 200, R"({"layers": {}})");
  const struct {
    std::string repo;
    RegistryError::Kind kind;
    std::string text;
  } cases[] = {
      {"qwen2.5:", RegistryError::Kind::Http, "http: manifest qwen2.5:latest \xe2\x86\x92 HTTP 404 Not Found"},
      {"empty", RegistryError::Kind::NoValidFileSet, "no valid file set: manifest carries no layers"},
      {"odd", RegistryError::Kind::NoValidFileSet,
       "no valid file set: unexpected manifest shape: invalid type: map, expected a sequence for field `layers`"},
  };
  for (const auto& c : cases) {
    auto result = ollama.fetch(spec_of(RegistryKind::OllamaLibrary, c.repo), "", {});
    ASSERT_FALSE(result) << c.repo;
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text(), c.text);
  }

  ScopedRegistryOverrides unreachable({.ollama_registry_base = "http://127.0.0.1:1"});
  auto failed = ollama.fetch(spec_of(RegistryKind::OllamaLibrary, "x"), "", {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("http: manifest x:latest: request to http://127.0.0.1:1/"))
      << failed.error().text();
  EXPECT_TRUE(failed.error().is(EngineError::Cause::Unreachable));
}

TEST(RequestlessFetchers, DirectUrlsAndBundledModels) {
  DirectUrlFetcher direct;
  const std::string url = "https://example.com/d/model.gguf?sig=1";
  EXPECT_EQ(direct.resolve(spec_of(RegistryKind::DirectUrl, " " + url + " "), {}).value(),
            (ResolvedFetch{ResolvedFetch::DirectUrl{url, "model.gguf", std::nullopt}}));
  EXPECT_EQ(direct.fetch(spec_of(RegistryKind::DirectUrl, url), "any", {}).value(), (FetchPlan{{"model.gguf", true}}));
  EXPECT_EQ(direct.resolve(spec_of(RegistryKind::DirectUrl, " ftp://x/m.gguf"), {}).error().text(),
            "registry DirectUrl cannot fetch: 'ftp://x/m.gguf' is not an http(s) URL");

  BundledFetcher bundled;
  EXPECT_EQ(bundled.resolve(spec_of(RegistryKind::Bundled, "core"), {}).value(), ResolvedFetch{ResolvedFetch::Bundled{}});
  EXPECT_TRUE(bundled.fetch(spec_of(RegistryKind::Bundled, "core"), "main", {}).value().empty());
}

TEST(RequestlessFetchers, OneSharedFetcherPerRegistry) {
  for (auto registry : {RegistryKind::HuggingFace, RegistryKind::OllamaLibrary, RegistryKind::ModelScope,
                        RegistryKind::DirectUrl, RegistryKind::Bundled}) {
    ModelFetcher* fetcher = model_fetcher_for(registry);
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->kind(), registry);
    EXPECT_EQ(model_fetcher_for(registry), fetcher);
  }
  EXPECT_EQ(model_fetcher_for(RegistryKind::HuggingFace), &shared_hub_fetcher());
  EXPECT_EQ(model_fetcher_for(RegistryKind::None), nullptr);
}

}  // namespace
}  // namespace corvane::model::registry
