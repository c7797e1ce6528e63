// Repository downloads file by file against the loopback hub: the flat ONNX layout, the
// weight check, optional and required side files, the refusals before any request, and the
// places a plan may name.
#include "model/downloads/download_multifile.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/seams.h"
#include "model/registry/registry_origins.h"
#include "model/store_layout.h"
#include "model/downloads/weight_file_check.h"
#include "support/fake_model_hub.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using registry::ResolvedFetch;
using testing::FakeModelHub;
using testing::HubFile;
using testing::read_text;

// Spelled as UTF-8 bytes so that the expected messages don't depend on the source file's encoding.
constexpr std::string_view kDash = "\xe2\x80\x94";
constexpr std::string_view kSha = "5ha1";

// The filler letter depends on the position, so a lost or misplaced chunk shows when bodies are
// compared, unless the shift is a multiple of 19. The header takes 8 bytes, so the first filler is
// 'a' + 8 = 'i'. A size below 8 still gives the whole header.
std::string onnx_body(std::size_t size) {
  std::string body = "\x08\x07\x12\x04onnx";
  while (body.size() < size) body.push_back(static_cast<char>('a' + body.size() % 19));
  return body;
}

ModelSource source_of(ModelArtifactKind kind, std::string ref) {
  ModelSource source;
  source.kind = kind;
  source.ref = std::move(ref);
  return source;
}

// One progress report; the recorder drops the callback's middle flag.
struct Call {
  std::uint64_t written;
  std::uint64_t total;
};

class DownloadMultifile : public ::testing::Test {
 protected:
  // A repository with the listed files, each served at the pinned commit.
  void publish(std::string_view repo, const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& listed_only = {}) {
    // Publishing a repository takes three pieces that must agree on the commit: the branch
    // resolves to it, the tree is listed under it, and each file is served at a path that holds
    // it.
    hub.set_revision(repo, "main", kSha);
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& [path, content] : files) {
      tree.emplace_back(path, "file");
      hub.set_file(file_path(repo, path), {content});
    }
    // Listed without a body, so the plan includes the file but a request for it answers 404.
    for (const auto& path : listed_only) tree.emplace_back(path, "file");
    hub.set_tree(repo, kSha, tree);
  }
  static std::string file_path(std::string_view repo, std::string_view path) {
    return fmt::format("/{}/resolve/{}/{}", repo, kSha, path);
  }
  // The callback holds a pointer to the fixture, so it must not run after the test ends.
  DownloadProgress recorder() {
    return [this](std::uint64_t written, bool, std::uint64_t total) { calls.push_back({written, total}); };
  }
  // Keeps only requests for file bodies, whose paths hold "/resolve/", so a test can claim that no
  // file was fetched even though the listing was read.
  std::vector<std::string> requested_files() const {
    std::vector<std::string> paths;
    for (const auto& request : hub.requests()) {
      if (request.raw_path.find("/resolve/") != std::string::npos) paths.push_back(request.raw_path);
    }
    return paths;
  }

  // Declaration order matters: the environment overrides below read the hub's origin and the
  // temporary path, so both must exist first, and they outlive the overrides because members are
  // destroyed in reverse.
  FakeModelHub hub;
  testing::TempDir models;
  ScopedEnv production{"CORVANE_ENV", std::nullopt};
  ScopedEnv origin{std::string(registry::kHubOriginVariable), hub.origin()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models.path().string()};
  std::vector<Call> calls;
};

TEST_F(DownloadMultifile, AnOnnxExportLandsFlatWithOnlyItsWeightChecked) {
  // The two lengths differ so that the progress totals tell the weight from its data file.
  const std::string weight = onnx_body(200'000);
  const std::string data = onnx_body(300'000);
  // The tokenizer is installed as received, even though it would fail the weight check.
  publish("org/e", {{"onnx/model.onnx", weight},
                    {"onnx/model.onnx_data", data},
                    {"tokenizer.json", "<not checked>"},
                    {"config.json", "{}"},
                    {"special_tokens_map.json", "{}"}},
          {"generation_config.json"});  // listed, but the server answers 404: optional, skipped
  auto result = download_onnx(source_of(ModelArtifactKind::Onnx, "org/e"), recorder());
  ASSERT_TRUE(result) << result.error();
  // The path is relative to the models directory; the repository's slash becomes "--" and the
  // "onnx/" folder is dropped, so that the tokenizer and the weight end up side by side.
  EXPECT_EQ(result->path, "onnx--org--e/model.onnx");
  EXPECT_EQ(result->commit, kSha);
  ASSERT_TRUE(result->digest);
  // rfind with position 0 tests only the start of the string; no digest was declared, so this one
  // was computed from the download.
  EXPECT_EQ(result->digest->rfind("b3:", 0), 0u);
  const fs::path dir = models.path() / "onnx--org--e";
  EXPECT_EQ(read_text(dir / "model.onnx"), weight);
  EXPECT_EQ(read_text(dir / "model.onnx_data"), data);
  EXPECT_EQ(read_text(dir / "tokenizer.json"), "<not checked>");
  EXPECT_EQ(read_text(dir / "special_tokens_map.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "generation_config.json"));
  EXPECT_FALSE(fs::exists(dir / "onnx"));
  EXPECT_EQ(hub.request_count(file_path("org/e", "generation_config.json")), 1u);
  // Progress comes from the weight and its data file only, each counted from 0.
  ASSERT_FALSE(calls.empty());
  // Repeated totals collapse into one, so reports of 200,000, 200,000 and 300,000 leave {200,000,
  // 300,000}. A running sum over both files would end at 500,000 instead.
  std::vector<std::uint64_t> totals;
  for (const Call& call : calls) {
    if (totals.empty() || totals.back() != call.total) totals.push_back(call.total);
  }
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{weight.size(), data.size()}));
  EXPECT_EQ(calls.back().written, data.size());

  // A second call finds every file in place and fetches nothing.
  const std::size_t before = requested_files().size();
  auto again = download_onnx(source_of(ModelArtifactKind::Onnx, "org/e"), {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->digest, result->digest);
  // The absence of an optional file isn't remembered, so the second run asks for it once more.
  EXPECT_EQ(requested_files().size(), before + 1) << "only the missing optional file is asked for again";
}

TEST_F(DownloadMultifile, AWeightThatIsAnErrorPageOrFailsItsDigestLeavesNothing) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> digest;
    std::string expected;
  };
  const std::string page = fmt::format(
      "downloaded 'org/p' is not a model weight (the server returned an error page) {} check the repo/file ref", kDash);
  // Leading blanks are skipped before the body is judged, and an empty body counts as an error
  // page too. The last case starts like a real weight, so only the declared digest can refuse it.
  const std::vector<Case> cases = {
      {"html after blanks", "  <html><body>Not here</body></html>", std::nullopt, page},
      {"json error", "\n{\"error\":\"Entry not found\"}", std::nullopt, page},
      {"empty", "", std::nullopt, page},
      {"digest mismatch", onnx_body(1000), "sha256:00ff",
       "downloaded 'org/p' failed its digest check (sha256:00ff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left from an earlier case would count as already there, so each case starts from an
    // empty place.
    fs::remove_all(models.path() / "onnx--org--p");
    publish("org/p", {{"onnx/model.onnx", c.body}, {"tokenizer.json", "{}"}, {"config.json", "{}"}});
    ModelSource source = source_of(ModelArtifactKind::Onnx, "org/p");
    source.digest = c.digest;
    auto result = download_onnx(source, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    const fs::path weight = models.path() / "onnx--org--p" / "model.onnx";
    EXPECT_FALSE(fs::exists(weight));
    // A refused body must not linger as a partial file either, or a later attempt could resume
    // from it.
    EXPECT_FALSE(fs::exists(partial_download_path(weight)));
    EXPECT_FALSE(fs::exists(models.path() / "onnx--org--p" / "tokenizer.json")) << "the weight comes first";
  }
}

TEST_F(DownloadMultifile, RefusalsComeBeforeAnyFileIsFetched) {
  // One repository lacks the model file and the other the tokenizer, so each fails on its listing
  // alone.
  publish("org/bare", {{"tokenizer.json", "{}"}, {"config.json", "{}"}});
  publish("org/notok", {{"onnx/model.onnx", onnx_body(100)}, {"config.json", "{}"}});
  struct Case {
    std::string name;
    ModelSource source;
    // Picks the entry point: true for download_onnx, false for download_hub_multifile.
    bool onnx;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"gguf is no onnx repo", source_of(ModelArtifactKind::Gguf, "org/m/m.gguf"), true,
       "'org/m/m.gguf' is not a downloadable ONNX repo source"},
      {"bundled core", source_of(ModelArtifactKind::Onnx, "core"), true, "'core' is not a downloadable ONNX repo source"},
      {"bare url", source_of(ModelArtifactKind::Onnx, "https://example.invalid/m.onnx"), true,
       fmt::format("onnx source 'https://example.invalid/m.onnx' is not a Hugging Face repo ref {} use "
                   "'<owner>/<repo>' or '<owner>/<repo>/<path>.onnx' (a bare URL carries no "
                   "tokenizer.json/config.json siblings)",
                   kDash)},
      {"missing model file", source_of(ModelArtifactKind::Onnx, "org/bare"), true,
       fmt::format("no valid file set: repo 'org/bare': has no 'onnx/model.onnx' {} not a standard "
                   "Optimum/onnx-community export? Pass an explicit file ref '<owner>/<repo>/<path>.onnx'",
                   kDash)},
      {"missing tokenizer keeps the plan's text", source_of(ModelArtifactKind::Onnx, "org/notok"), true,
       fmt::format("no valid file set: repo 'org/notok': has no tokenizer.json {} the ONNX runtime needs it "
                   "(standard Optimum/onnx-community exports ship it at the repo root)",
                   kDash)},
      {"onnx is no multi-file source", source_of(ModelArtifactKind::Onnx, "org/e"), false,
       "'org/e' is not a multi-file registry source"},
      {"direct url is no plan", source_of(ModelArtifactKind::Safetensors, "https://example.invalid/w.safetensors"),
       false,
       "'https://example.invalid/w.safetensors' did not resolve to a multi-file registry plan (a direct URL or "
       "daemon source rides its own fetch path)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.onnx ? download_onnx(c.source, {}) : download_hub_multifile(c.source, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  // Listings may have been read by now, but no file body was asked for and not even a directory
  // was made.
  EXPECT_TRUE(requested_files().empty());
  EXPECT_TRUE(fs::is_empty(models.path()));

  // With no registry the source is refused as remote, although its kind and ref would otherwise
  // name a repository to fetch.
  ModelSource remote = source_of(ModelArtifactKind::Safetensors, "org/r");
  remote.registry = published_config::RegistryKind::None;
  EXPECT_EQ(resolve_fetch_plan(remote).error(),
            fmt::format("a remote model is served by an endpoint {} there are no weights to fetch", kDash));
}

TEST_F(DownloadMultifile, ASafetensorsRepositoryDownloadsItsShardsAndSideFiles) {
  publish("org/st", {{"model-00001-of-00002.safetensors", "shard one"},
                     {"model-00002-of-00002.safetensors", "shard two"},
                     {"model.safetensors.index.json", "{}"},
                     {"config.json", "{}"},
                     {"tokenizer.json", "{}"}});
  auto result = download_hub_multifile(source_of(ModelArtifactKind::Safetensors, "org/st"), {});
  ASSERT_TRUE(result) << result.error();
  // With several shards the result names the first one; the others are found beside it.
  EXPECT_EQ(result->path, "safetensors--org--st/model-00001-of-00002.safetensors");
  EXPECT_EQ(result->commit, kSha);
  const fs::path dir = models.path() / "safetensors--org--st";
  for (const char* name : {"model-00002-of-00002.safetensors", "model.safetensors.index.json", "tokenizer.json"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

// Plans built by hand: what counts as the weight, required entries, and the places a
// registry's answer may name.
TEST_F(DownloadMultifile, APlanIsFetchedInOrderWithTheFirstWeightChecked) {
  const std::string base = hub.origin() + "/org/h/resolve/" + std::string(kSha);
  // The entries pair a repository path with a flag that says whether the file is required. These
  // plans give no listed sizes, so no size from a listing bounds their files.
  auto plan_of = [&](registry::FetchPlan files, std::string repo_dir = "onnx--org--h") {
    return ResolvedFetch::HubPlan{base, std::string(kSha), std::move(files), std::move(repo_dir), std::nullopt};
  };
  const ModelSource source = source_of(ModelArtifactKind::Onnx, "org/h");

  // Two ".onnx" files: only the first is the weight; the second, an error page, is installed.
  hub.set_file(file_path("org/h", "onnx/a.onnx"), {onnx_body(500)});
  hub.set_file(file_path("org/h", "onnx/b.onnx"), {"<html>"});
  auto two = fetch_plan_files(plan_of({{"onnx/a.onnx", true}, {"onnx/b.onnx", true}}), source, {});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->path, "onnx--org--h/a.onnx");
  EXPECT_EQ(read_text(models.path() / "onnx--org--h" / "b.onnx"), "<html>");

  // A required entry that answers 404 ends the download; its name is the local one.
  auto required = fetch_plan_files(plan_of({{"onnx/a.onnx", true}, {"missing/vocab.txt", true}}), source, {});
  ASSERT_FALSE(required);
  // The weight is already in place from the plan above, so the missing file is what ends this one,
  // and "missing/vocab.txt" is reported without its folder.
  EXPECT_EQ(required.error(), "download vocab.txt \xe2\x86\x92 HTTP 404 Not Found");

  // The lone entry is optional, so its absence alone would be no error; the plan fails because
  // nothing in it is a weight.
  auto no_weight = fetch_plan_files(plan_of({{"config.json", false}}), source, {});
  ASSERT_FALSE(no_weight);
  EXPECT_EQ(no_weight.error(), "the plan for 'org/h' contained no weight file");

  // Places outside the repository directory: refused before any request or directory.
  const std::size_t before = requested_files().size();
  struct Escape {
    std::string path;
    std::string repo_dir;
  };
  // Dropping the folder from "../evil.onnx" would leave a name inside the directory, yet the path
  // is refused as the registry gave it. Empty parts are refused as well, and so is
  // "onnx--org--h2/..", which resolves to the models directory itself.
  for (const Escape& escape : {Escape{"../evil.onnx", "onnx--org--h2"}, Escape{"onnx/../../x.onnx", "onnx--org--h2"},
                               Escape{"a//model.onnx", "onnx--org--h2"}, Escape{"onnx/", "onnx--org--h2"},
                               Escape{"model.onnx", ".."}, Escape{"model.onnx", "onnx--org--h2/.."},
                               Escape{"model.onnx", "/tmp"}}) {
    SCOPED_TRACE(escape.path + " in " + escape.repo_dir);
    // A valid entry comes first, so the unchanged request count below shows that the whole plan is
    // checked before its first file is fetched.
    auto refused = fetch_plan_files(plan_of({{"tokenizer.json", true}, {escape.path, true}}, escape.repo_dir), source, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("must stay inside the models directory"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(requested_files().size(), before);
  EXPECT_FALSE(fs::exists(models.path() / "onnx--org--h2"));
}

// A weight already in the repository directory is checked as a fresh one would be; the
// listing's sizes bound every file of the plan.
TEST_F(DownloadMultifile, AWeightAlreadyThereIsCheckedAndTheListedSizesBoundEachFile) {
  const std::string base = hub.origin() + "/org/h/resolve/" + std::string(kSha);
  const ModelSource source = source_of(ModelArtifactKind::Onnx, "org/h");
  const std::string weight = onnx_body(500);
  hub.set_file(file_path("org/h", "onnx/model.onnx"), {weight});
  hub.set_file(file_path("org/h", "tokenizer.json"), {"{}"});
  const fs::path dir = models.path() / "onnx--org--h";
  const registry::FetchPlan files = {{"onnx/model.onnx", true}, {"tokenizer.json", true}};

  // An error page left where the weight goes is kept aside and the weight fetched.
  testing::write_text(dir / "model.onnx", "<html>502 Bad Gateway</html>");
  ::testing::internal::CaptureStderr();
  auto replaced = fetch_plan_files({base, std::string(kSha), files, "onnx--org--h", std::nullopt}, source, {});
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_text(dir / "model.onnx"), weight);
  // The earlier bytes are moved aside and not deleted, so a file someone placed by hand isn't
  // lost.
  EXPECT_EQ(read_text(dir / "model.onnx.corrupt"), "<html>502 Bad Gateway</html>");
  EXPECT_NE(said.find("kept aside as model.onnx.corrupt, fetching it again"), std::string::npos) << said;

  // A side file whose body passes its listed size ends the plan.
  fs::remove_all(dir);
  // Sizes are matched by repository path. The weight is exactly at its listed 500 bytes and
  // passes, while the 2-byte tokenizer exceeds its listed 1.
  auto bounded = fetch_plan_files({base, std::string(kSha), files, "onnx--org--h", std::nullopt,
                                   {{"onnx/model.onnx", weight.size()}, {"tokenizer.json", 1}}},
                                  source, {});
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error(), "download tokenizer.json sent more than the 1 bytes the hub lists");
  EXPECT_FALSE(fs::exists(dir / "tokenizer.json"));
}

TEST(WeightFileNames, WeightsAndExternalDataAreToldByTheirNames) {
  struct Case {
    std::string path;
    bool weight;
    bool external_data;
  };
  // Only the ending counts, in upper or lower case: ".onnx" alone is a weight, "gguf" without its
  // dot isn't. External data is told by what follows ".onnx", so "model.ONNX.data" matches and
  // "weights.data" doesn't.
  const std::vector<Case> cases = {
      {"onnx/model.onnx", true, false},          {"Model.GGUF", true, false},
      {"model-00001.safetensors", true, false},  {"rank0.engine", true, false},
      {".onnx", true, false},                    {"gguf", false, false},
      {"onnx/model.onnx_data", false, true},     {"model.ONNX.data", false, true},
      {"model.onnx.json", false, false},         {"weights.data", false, false},
      {"tokenizer.json", false, false},          {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_weight_file_name(c.path), c.weight);
    EXPECT_EQ(is_onnx_external_data(c.path), c.external_data);
  }
}

TEST(VerifyDownloadedWeight, AnUnreadableFileIsNamed) {
  testing::TempDir dir;
  const fs::path missing = dir.path() / "gone.onnx";
  // A returned value is the refusal text, and an empty result means the file passed.
  auto refusal = verify_downloaded_weight(source_of(ModelArtifactKind::Onnx, "org/x"), missing);
  ASSERT_TRUE(refusal);
  // Only the start is compared; the reason after it may differ between platforms.
  EXPECT_EQ(refusal->rfind("read " + missing.string() + ": ", 0), 0u) << *refusal;
  // These bytes look like neither markup nor JSON and no digest is declared, so there's nothing to
  // refuse.
  testing::write_text(dir.path() / "ok.onnx", std::string(100, '\x08'));
  EXPECT_FALSE(verify_downloaded_weight(source_of(ModelArtifactKind::Onnx, "org/x"), dir.path() / "ok.onnx"));
}

}  // namespace
}  // namespace corvane::model
