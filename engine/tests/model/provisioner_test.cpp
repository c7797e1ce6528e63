// The provisioner against the loopback hub and a fake Ollama server: each kind of source, the
// Ollama pull and its marker, and the case with nothing to do.
#include "model/downloads/provisioner.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/seams.h"
#include "model/registry/registry_origins.h"
#include "support/fake_model_hub.h"
#include "support/fake_model_servers.h"
#include "support/gguf_bytes.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ModelVersion;
using testing::FakeModelHub;
using testing::FakeOllamaServer;
using testing::read_text;

// Leaves the revision at its default, which the table of downloads below relies on for the latest
// revision.
ModelSource provisioned_source_of(ModelArtifactKind kind, std::string ref) {
  ModelSource source;
  source.kind = kind;
  source.ref = std::move(ref);
  return source;
}

// Directs the provisioner to the local hub and to a temporary store through environment variables.
// The servers and the directory are declared before the variables because `origin` and
// `models_env` take their values from them.
class Provisioner : public ::testing::Test {
 protected:
  // A subdirectory that the fixture does not create, so its absence proves that a call wrote
  // nothing.
  fs::path store() const { return models.path() / "models"; }

  FakeModelHub hub;
  FakeOllamaServer ollama;
  testing::TempDir models;
  ScopedEnv production{"CORVANE_ENV", std::nullopt};
  ScopedEnv origin{std::string(registry::kHubOriginVariable), hub.origin()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", (models.path() / "models").string()};
};

TEST_F(Provisioner, TheBuiltInOnnxCoreNeedsNothing) {
  auto outcome = provision_model(provisioned_source_of(ModelArtifactKind::Onnx, "bge-small"), {});
  ASSERT_TRUE(outcome) << outcome.error();
  // The outcome has two layers: the call succeeded, and the optional inside is empty because there
  // was no model to fetch.
  EXPECT_FALSE(outcome->has_value());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Provisioner, AnOllamaModelIsPulledAndMarkedByItsExactName) {
  struct Case {
    std::string name;
    std::string ref;
    std::string url_suffix;
    std::string marker;
  };
  // Slashes and colons in the reference become underscores in the marker's path, while dots and
  // blanks stay. `library/qwen2.5:7b` thus gives `library_qwen2.5_7b`, both in the directory name
  // after `ollama--` and in the file name.
  const std::vector<Case> cases = {
      {"trailing slashes dropped", "library/qwen2.5:7b", "//", "ollama--library_qwen2.5_7b/library_qwen2.5_7b.ollama"},
      {"blanks kept", " llama3 ", "", "ollama-- llama3 / llama3 .ollama"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSource source = provisioned_source_of(ModelArtifactKind::Ollama, c.ref);
    source.ollama_url = ollama.base_url() + c.url_suffix;
    // The server keeps its requests from one case to the next, so the count is compared with the
    // one taken here.
    const std::size_t before = ollama.requests().size();
    auto outcome = provision_model(source, {});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    const ProvisionedModel& model = **outcome;
    EXPECT_EQ(model.path, c.marker);
    EXPECT_FALSE(model.revision);
    ASSERT_TRUE(model.digest);
    // rfind with position 0 matches at the start of the string only, so this is a test for the
    // prefix.
    EXPECT_EQ(model.digest->rfind("b3:", 0), 0u);
    // The path cannot be turned back into the reference, as different characters become the same
    // underscore. The marker's content keeps the exact name.
    EXPECT_EQ(read_text(store() / c.marker), c.ref);

    const auto requests = ollama.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    // The address was given with two trailing slashes in the first case, and they must not appear
    // in the request path.
    EXPECT_EQ(requests.back().path, "/api/pull");
    // Parsed before the comparison, so the order of the keys does not matter. With `stream` false,
    // Ollama answers once instead of sending a series of progress messages.
    EXPECT_EQ(nlohmann::json::parse(requests.back().body), (nlohmann::json{{"name", c.ref}, {"stream", false}}));
    EXPECT_NE(requests.back().header("Content-Type").find("application/json"), std::string::npos);
  }
}

TEST_F(Provisioner, AFailedOllamaPullWritesNoMarker) {
  ModelSource source = provisioned_source_of(ModelArtifactKind::Ollama, "library/qwen2.5:7b");
  source.ollama_url = ollama.base_url();
  ollama.set_pull_reply({500, {R"({"error":"pull model manifest: file does not exist"})"}, false});
  auto refused = provision_model(source, {});
  ASSERT_FALSE(refused);
  // The message carries the reference and the HTTP status, but not the error text in the server's
  // reply. The escaped bytes are a right arrow in UTF-8.
  EXPECT_EQ(refused.error(), "ollama pull library/qwen2.5:7b \xe2\x86\x92 HTTP 500 Internal Server Error");

  // With the server stopped, the same source now fails to connect. The cause in the middle of the
  // message can vary by system, so just its start and end are checked.
  ollama.stop();
  auto down = provision_model(source, {});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().rfind("ollama pull library/qwen2.5:7b: ", 0), 0u) << down.error();
  EXPECT_TRUE(down.error().ends_with(" (is the Ollama daemon running?)")) << down.error();
  // Holds for both failures above: neither the refused pull nor the failed connection created the
  // store.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Provisioner, DownloadsReturnTheirPathRevisionAndDigest) {
  hub.set_revision("org/m", "main", "c0ffee");
  // The file is offered under the commit and not under `main`, so the provisioner has to resolve
  // the branch to `c0ffee` before it downloads.
  hub.set_file("/org/m/resolve/c0ffee/m.gguf", {testing::gguf_bytes("and more")});
  // No revision is registered for `pinned1`, since a pinned revision is used in the download path
  // as it stands.
  hub.set_file("/org/m/resolve/pinned1/m.gguf", {testing::gguf_bytes("pinned")});
  hub.set_revision("org/e", "main", "0nnx");
  hub.set_tree("org/e", "0nnx", {{"onnx/model.onnx", "file"}, {"tokenizer.json", "file"}, {"config.json", "file"}});
  for (const char* path : {"onnx/model.onnx", "tokenizer.json", "config.json"}) {
    // The space after `\x08` ends the escape. Without it the `c` of "content", a hexadecimal
    // digit, would be read as part of the number.
    hub.set_file(fmt::format("/org/e/resolve/0nnx/{}", path), {std::string("\x08 content of ") + path});
  }
  hub.set_revision("org/st", "main", "5afe");
  hub.set_tree("org/st", "5afe",
               {{"model.safetensors", "file"}, {"config.json", "file"}, {"tokenizer.json", "file"}});
  for (const char* path : {"model.safetensors", "config.json", "tokenizer.json"}) {
    hub.set_file(fmt::format("/org/st/resolve/5afe/{}", path), {std::string("\x08 content of ") + path});
  }
  ModelSource pinned = provisioned_source_of(ModelArtifactKind::Gguf, "org/m/m.gguf");
  pinned.revision = ModelVersion::pinned("pinned1");
  struct Case {
    std::string name;
    ModelSource source;
    std::string path;
    std::optional<std::string> revision;
  };
  // A pinned revision gets a directory of its own, so it does not overwrite the file of the latest
  // one. The source given by URL reports no revision, even though its address contains one, and
  // its empty path means that the name is not compared. The ONNX file loses its `onnx/` directory
  // in the store.
  const std::vector<Case> cases = {
      {"gguf at the latest revision", provisioned_source_of(ModelArtifactKind::Gguf, "org/m/m.gguf"), "gguf--org--m/m.gguf",
       "c0ffee"},
      {"gguf pinned", pinned, "gguf--org--m/pinned1/m.gguf", "pinned1"},
      {"gguf by url", provisioned_source_of(ModelArtifactKind::Gguf, hub.origin() + "/org/m/resolve/c0ffee/m.gguf"), "",
       std::nullopt},
      {"onnx repository", provisioned_source_of(ModelArtifactKind::Onnx, "org/e"), "onnx--org--e/model.onnx", "0nnx"},
      {"safetensors repository", provisioned_source_of(ModelArtifactKind::Safetensors, "org/st"),
       "safetensors--org--st/model.safetensors", "5afe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = provision_model(c.source, {});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    if (!c.path.empty()) {
      EXPECT_EQ((*outcome)->path, c.path);
    }
    // The returned path is relative to the store. This also covers the URL case, whose path is not
    // compared above.
    EXPECT_TRUE(fs::exists(store() / (*outcome)->path));
    EXPECT_EQ((*outcome)->revision, c.revision);
    ASSERT_TRUE((*outcome)->digest);
  }

  // A download's failure text reaches the caller unchanged.
  auto missing = provision_model(provisioned_source_of(ModelArtifactKind::Gguf, "org/m/absent.gguf"), {});
  // The repository and its revision exist but this file was not set on the hub, so the failure
  // comes from the download itself.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "download absent.gguf \xe2\x86\x92 HTTP 404 Not Found");
}

}  // namespace
}  // namespace corvane::model
