// Model sources resolved without network, and credential references read from the environment.
#include "model/registry/model_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/seams.h"
#include "model/registry/credential.h"
#include "model/registry/registry_origins.h"
#include "model/source_spec.h"
#include "model/store_layout.h"
#include "secrets/session_scope.h"

namespace corvane::model::registry {
namespace {

using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;

// Forty hex digits, the length of a full Git SHA-1 commit id, for the rows that pin a revision.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef01234567";

// Leaves the digest and the Ollama address at their defaults; the tests that need them set them on
// the returned source.
ModelSource source_of(ModelArtifactKind kind, std::string ref, ModelVersion revision = ModelVersion::latest()) {
  ModelSource source;
  source.kind = kind;
  source.ref = std::move(ref);
  source.revision = std::move(revision);
  return source;
}

// Unsets the hub origin variable as a member, so it holds for the whole test body. A value
// inherited from the developer's shell could otherwise replace the huggingface.co prefix that the
// expected URLs spell out.
class ModelSourceResolution : public ::testing::Test {
 protected:
  // Download URLs name the built-in hub.
  ScopedEnv origin{std::string(kHubOriginVariable), std::nullopt};
};

TEST_F(ModelSourceResolution, GgufReferences) {
  const std::string qwen = "Qwen/Qwen2.5-0.5B-Instruct-GGUF";
  const std::string qwen_url = "https://huggingface.co/" + qwen + "/resolve/";
  const std::string off_hub = "https://example.com/dir/model.gguf?sig=1";
  // A GGUF reference has to end in a file, so "owner/model.gguf" reads as repository "owner" plus
  // a file, and a lone "model.gguf" serves as both. The latest version downloads from "main" and
  // adds nothing to the store directory, while a tag or a pinned commit appears in the URL and as
  // a subdirectory, which keeps versions apart on disk. A URL off the hub is used as given once
  // trimmed, and its directory name is derived from the URL because there is no repository to name
  // it after.
  const struct {
    ModelSource source;
    ResolvedSource::GgufFile expected;
  } cases[] = {
      {source_of(ModelArtifactKind::Gguf, qwen + "/model.gguf"),
       {qwen_url + "main/model.gguf?download=true", "model.gguf", "gguf--Qwen--Qwen2.5-0.5B-Instruct-GGUF", {}}},
      {source_of(ModelArtifactKind::Gguf, qwen + "/model.gguf", ModelVersion::pinned(std::string(kSha))),
       {qwen_url + std::string(kSha) + "/model.gguf?download=true", "model.gguf",
        "gguf--Qwen--Qwen2.5-0.5B-Instruct-GGUF/" + std::string(kSha), {}}},
      {source_of(ModelArtifactKind::Gguf, qwen + "/model.gguf", ModelVersion::tag("v1.0")),
       {qwen_url + "v1.0/model.gguf?download=true", "model.gguf", "gguf--Qwen--Qwen2.5-0.5B-Instruct-GGUF/v1.0", {}}},
      {source_of(ModelArtifactKind::Gguf, "owner/model.gguf"),
       {"https://huggingface.co/owner/resolve/main/model.gguf?download=true", "model.gguf", "gguf--owner", {}}},
      {source_of(ModelArtifactKind::Gguf, " model.gguf "),
       {"https://huggingface.co/model.gguf/resolve/main/model.gguf?download=true", "model.gguf", "gguf--model.gguf", {}}},
      {source_of(ModelArtifactKind::Gguf, "a//b/c/d"),
       {"https://huggingface.co/a/b/resolve/main/c/d?download=true", "d", "gguf--a--b", {}}},
      {source_of(ModelArtifactKind::Gguf, " " + off_hub + " "),
       {off_hub, "model.gguf?sig=1", url_store_dir_name(WeightFormat::Gguf, off_hub), {}}},
      {source_of(ModelArtifactKind::Gguf, "https://huggingface.co/org/m/resolve/v2/sub/x.gguf?download=true",
                 ModelVersion::tag("v2")),
       {"https://huggingface.co/org/m/resolve/v2/sub/x.gguf?download=true", "x.gguf?download=true", "gguf--org--m/v2",
        {}}},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_model_source(c.source);
    // get_if gives a null pointer when the source resolved to another alternative, so this has to
    // stop the test before the next line dereferences it.
    ASSERT_NE(resolved.get_if<ResolvedSource::GgufFile>(), nullptr) << c.source.ref;
    EXPECT_EQ(*resolved.get_if<ResolvedSource::GgufFile>(), c.expected) << c.source.ref;
  }

  // The rows above all expect an empty digest; this one shows that a digest set on the source
  // reaches the resolved file unchanged.
  auto with_digest = source_of(ModelArtifactKind::Gguf, "owner/model.gguf");
  with_digest.digest = "sha256:abc";
  EXPECT_EQ(resolve_model_source(with_digest).get_if<ResolvedSource::GgufFile>()->digest, "sha256:abc");
}

TEST_F(ModelSourceResolution, OnnxReferences) {
  using Onnx = ResolvedSource::OnnxRepo;
  const std::string url = "https://example.com/models/m.onnx";
  // Without a path the file defaults to "onnx/model.onnx", and a single bare word means the
  // bundled model. Unlike the GGUF rows, "a//b" keeps its empty segment and yields repository "a/"
  // with file "b". The store directory follows the source's own revision and not the one inside a
  // link: the "v9" link with the latest version still maps to "onnx--org--m".
  const struct {
    ModelSource source;
    ResolvedSource expected;
  } cases[] = {
      {source_of(ModelArtifactKind::Onnx, "owner/repo"), {Onnx{"owner/repo", "onnx/model.onnx", "onnx--owner--repo"}}},
      {source_of(ModelArtifactKind::Onnx, "owner/repo/sub/model.onnx"),
       {Onnx{"owner/repo", "sub/model.onnx", "onnx--owner--repo"}}},
      {source_of(ModelArtifactKind::Onnx, "a//b"), {Onnx{"a/", "b", "onnx--a--"}}},
      {source_of(ModelArtifactKind::Onnx, " model "), {ResolvedSource::Bundled{}}},
      {source_of(ModelArtifactKind::Onnx, url), {Onnx{"", url, "onnx--invalid"}}},
      {source_of(ModelArtifactKind::Onnx, "https://huggingface.co/org/m/resolve/v9/onnx/model.onnx?download=true"),
       {Onnx{"org/m", "onnx/model.onnx", "onnx--org--m"}}},
      {source_of(ModelArtifactKind::Onnx, "owner/repo", ModelVersion::pinned(std::string(kSha))),
       {Onnx{"owner/repo", "onnx/model.onnx", "onnx--owner--repo/" + std::string(kSha)}}},
  };
  // Compares the whole resolved source, so a row also fails when the right text arrives in the
  // wrong alternative.
  for (const auto& c : cases) EXPECT_EQ(resolve_model_source(c.source), c.expected) << c.source.ref;
}

TEST_F(ModelSourceResolution, OllamaAndMultiFileSources) {
  // The reference is handed on with its surrounding spaces, and without a configured address the
  // server defaults to the loopback one.
  auto ollama = source_of(ModelArtifactKind::Ollama, " llama3:8b ");
  EXPECT_EQ(resolve_model_source(ollama), (ResolvedSource{ResolvedSource::Ollama{" llama3:8b ", "http://127.0.0.1:11434"}}));
  // A configured address is kept verbatim, including its trailing slash.
  ollama.ollama_url = "http://gpu.lan:11434/";
  EXPECT_EQ(resolve_model_source(ollama), (ResolvedSource{ResolvedSource::Ollama{" llama3:8b ", "http://gpu.lan:11434/"}}));

  // Only the first two segments name the directory, so "org/model/extra" maps to "org--model". The
  // prefix comes from the weight format, and a URL that yields no repository gets the name
  // "invalid".
  const struct {
    ModelSource source;
    std::string store_dir;
  } cases[] = {
      {source_of(ModelArtifactKind::Safetensors, "org/model/extra"), "safetensors--org--model"},
      {source_of(ModelArtifactKind::TensorRt, "org/model", ModelVersion::tag("v1")), "tensorrt--org--model/v1"},
      {source_of(ModelArtifactKind::Gptq, "https://example.com/x"), "gptq--invalid"},
      {source_of(ModelArtifactKind::Exl2, "https://huggingface.co/o/n/resolve/main/w.safetensors"), "exl2--o--n"},
  };
  for (const auto& c : cases) {
    // The expected spec comes from model_spec_from_source itself, so these rows check that the
    // resolver passes that spec on and picks the directory; they don't check the contents of the
    // spec.
    const ResolvedSource expected{ResolvedSource::RegistrySpec{model_spec_from_source(c.source), c.store_dir}};
    EXPECT_EQ(resolve_model_source(c.source), expected) << c.source.ref;
  }
}

TEST(Credentials, ReferencesNameVariables) {
  // Space is trimmed outside the wrapper and again inside it. The braces are removed only as a
  // pair, so "${" loses just its dollar sign and leaves "{". One dollar sign is removed at most,
  // and the closing brace is the last character, which is why "${A}B}" gives "A}B".
  const struct {
    std::string reference;
    std::string name;
  } cases[] = {
      {"${HF_TOKEN}", "HF_TOKEN"}, {"$HF_TOKEN", "HF_TOKEN"}, {"  HF_TOKEN \t", "HF_TOKEN"},
      {" ${ HF_TOKEN } ", "HF_TOKEN"}, {"${}", ""},           {"${", "{"},
      {"$", ""},                   {"$$X", "$X"},           {"${A}B}", "A}B"},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_env_name(c.reference), c.name) << c.reference;
}

TEST(Credentials, ValuesComeFromTheEnvironmentAndNeverFromTheEnginesOwnNames) {
  // The padding is deliberate: the checks below expect the value back with both spaces, which
  // shows that only names are trimmed and not values.
  ScopedEnv token("CREDENTIAL_TEST_TOKEN", " hf_abc0123456789 ");
  ScopedEnv blank("CREDENTIAL_TEST_BLANK", "  \t");
  ScopedEnv unset("CREDENTIAL_TEST_UNSET", std::nullopt);
  // These two bytes are not valid UTF-8, and such a value is reported in the same way as an unset
  // variable.
  ScopedEnv binary("CREDENTIAL_TEST_BINARY", std::string("\xff\xfe", 2));
  // This variable does hold a value, yet the lookups below must report it as missing, because a
  // credential reference may not read the engine's own key.
  ScopedEnv engine_key("CORVANE_KEY", "account-key-0123456789");

  for (const std::string reference : {"${CREDENTIAL_TEST_TOKEN}", "$CREDENTIAL_TEST_TOKEN", " CREDENTIAL_TEST_TOKEN "}) {
    EXPECT_EQ(resolve_credential(reference).value(), " hf_abc0123456789 ") << reference;
  }
  // Taken after the lookups above, since resolving a credential is what registers its value in the
  // current session's secret scope. The recorded text must match the returned one exactly, spaces
  // included.
  auto scope = secrets::current_scope()->snapshot();
  ASSERT_TRUE(scope);
  EXPECT_TRUE(std::ranges::any_of(**scope, [](const auto& secret) { return secret.value == " hf_abc0123456789 "; }));

  const struct {
    std::string reference;
    std::string name;
  } missing[] = {
      {"${CREDENTIAL_TEST_BLANK}", "CREDENTIAL_TEST_BLANK"},
      {"CREDENTIAL_TEST_UNSET", "CREDENTIAL_TEST_UNSET"},
      {"CREDENTIAL_TEST_BINARY", "CREDENTIAL_TEST_BINARY"},
      {"${}", ""},
      {"${CORVANE_KEY}", "CORVANE_KEY"},
      {"CORVANE_KEY", "CORVANE_KEY"},
  };
  // Blank, unset, undecodable, unnamed and reserved variables give the same error, which carries
  // only the variable's name. The last check makes sure the text of the engine's key does not leak
  // into the message.
  for (const auto& c : missing) {
    auto result = resolve_credential(c.reference);
    ASSERT_FALSE(result) << c.reference;
    EXPECT_EQ(result.error(), RegistryError::credential_env_missing(c.name)) << c.reference;
    EXPECT_EQ(result.error().text().find("account-key"), std::string::npos);
  }

  // No reference at all is a success without a value, whereas a reference to an unset variable is
  // a failure. Callers can thus tell "no credential wanted" from "credential missing".
  EXPECT_EQ(resolve_optional_credential(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(resolve_optional_credential("CREDENTIAL_TEST_TOKEN").value(), " hf_abc0123456789 ");
  EXPECT_FALSE(resolve_optional_credential("CREDENTIAL_TEST_UNSET"));
}

}  // namespace
}  // namespace corvane::model::registry
