/*
 * Checks how a published model entry, parsed from JSON, becomes a catalog entry: which provider
 * serves it, which fields carry over, how its credential is stored and how the creation time is
 * written. The helpers build entry text and parse it, and the tests pass the result to the
 * provider choice or to the full conversion. The conversion gives nothing when the engine runs the
 * model itself. It also takes the vault key, which the credential test uses again to decrypt what
 * was stored.
 */
#include "model/catalog/catalog_entry.h"

#include <gtest/gtest.h>

#include "secrets/vault_key.h"
#include "core/seams.h"

namespace corvane::model {
namespace {

using published_config::ConfigModelEntry;
using published_config::parse_config_model_entry;

const std::string kVaultKey = std::string(32, '\x07');

// A value-returning helper can't use a fatal ASSERT, so a refused entry is reported and replaced
// with a default one, which keeps callers from dereferencing an empty result. The text itself must
// be valid JSON, since the parse result is dereferenced at once.
ConfigModelEntry entry_of(const std::string& text) {
  auto entry = parse_config_model_entry(*json::parse(text));
  EXPECT_TRUE(entry) << text;
  return entry ? *entry : ConfigModelEntry{};
}

// Both arguments are pasted in unescaped, so they must be plain words. "remote" occurs once in the
// text as long as neither argument holds it, which lets a case swap the format by searching for
// it.
std::string spec_with(const char* runtime, const char* provider) {
  return std::string(R"({"registry": "none", "repo": "org/model", "format": "remote", "version": ["latest", null],
                         "runtime": ")") + runtime + R"(", "provider": ")" + provider + R"("})";
}

TEST(CatalogEntryTest, ProviderChoice) {
  // Names are compared without regard to case, outer blanks or hyphen versus underscore. A spec's
  // runtime outranks the provider field: "hf" with an ollama runtime gives "ollama". For
  // "cloud-serverless" the spec's provider decides, so "corvane-funded" gives "platform_funded"
  // and "open-ai" gives "openai_api".
  const struct {
    std::string entry;
    std::optional<std::string_view> kind;  // none: the engine serves the model itself
  } cases[] = {
      {R"({"id": "a"})", std::nullopt},
      {R"({"id": "a", "provider": "HuggingFace"})", std::nullopt},
      {R"({"id": "a", "provider": "onnx"})", std::nullopt},
      {R"({"id": "a", "provider": "OLLAMA"})", "ollama"},
      {R"({"id": "a", "provider": " ollama "})", "ollama"},
      {R"({"id": "a", "provider": "gateway"})", "external_cli"},
      {R"({"id": "a", "provider": "External-CLI"})", "external_cli"},
      {R"({"id": "a", "provider": "platform_funded"})", "platform_funded"},
      {R"({"id": "a", "provider": "cloud"})", "openai_api"},
      {R"({"id": "a", "provider": "anthropic"})", "openai_api"},
      {R"({"id": "a", "provider": "cloud", "spec": )" + spec_with("vllm", "custom").replace(
           spec_with("vllm", "custom").find("remote"), 6, "gguf") + "}", "openai_api"},
      {R"({"id": "a", "spec": )" + spec_with("platform-funded", "corvane-funded") + "}", "platform_funded"},
      {R"({"id": "a", "spec": )" + spec_with("cloud-serverless", "corvane-funded") + "}", "platform_funded"},
      {R"({"id": "a", "spec": )" + spec_with("cloud-serverless", "open-ai") + "}", "openai_api"},
      {R"({"id": "a", "provider": "hf", "spec": )" + spec_with("ollama", "custom") + "}", "ollama"},
      {R"({"id": "a", "provider": "cloud", "spec": )" + spec_with("external-cli", "custom") + "}", "external_cli"},
  };
  for (const auto& c : cases) {
    auto provider = choose_catalog_provider(entry_of(c.entry));
    ASSERT_EQ(provider.has_value(), c.kind.has_value()) << c.entry;
    if (provider) {
      EXPECT_EQ(provider->kind(), *c.kind) << c.entry;
    }
  }
  // An on-device runtime wins even over a "cloud" provider, so the conversion yields no entry.
  const char* served_on_device[] = {"llama-cpp", "onnx-runtime"};
  for (const char* runtime : served_on_device) {
    std::string spec = std::string(R"({"registry": "none", "repo": "r", "format": ")") +
                       (std::string(runtime) == "llama-cpp" ? "gguf" : "onnx") +
                       R"(", "version": ["latest", null], "runtime": ")" + runtime + R"(", "provider": "custom"})";
    EXPECT_FALSE(catalog_entry_from_model_spec(entry_of(R"({"id": "a", "provider": "cloud", "spec": )" + spec + "}"),
                                               kVaultKey))
        << runtime;
  }
}

TEST(CatalogEntryTest, FieldsOfAnEntry) {
  auto entry = catalog_entry_from_model_spec(
      entry_of(R"({"id": "", "name": "Claude CLI", "provider": "external_cli", "command": "claude",
                   "args": ["--x"], "contextWindow": 100000, "authHeaderName": "X-Key",
                   "spec": )" + spec_with("external-cli", "anthropic") + "}"),
      kVaultKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, "");
  EXPECT_EQ(entry->name, "Claude CLI");
  EXPECT_EQ(entry->provider, (Provider{Provider::ExternalCli{"claude", {"--x"}}}));
  // For a command-line provider the base URL field carries the command. The model name comes from
  // the spec's repo here, and from modelIdentifier in the entry without a spec below.
  EXPECT_EQ(entry->base_url, "claude");
  EXPECT_EQ(entry->model, "org/model");
  EXPECT_EQ(entry->context_tokens, 100000u);
  EXPECT_EQ(entry->auth_header, "X-Key");
  EXPECT_FALSE(entry->api_key_enc);
  EXPECT_EQ(catalog_entry_from_model_spec(entry_of(R"({"id": "a", "provider": "cloud", "modelIdentifier": "gpt"})"),
                                          kVaultKey)
                ->model,
            "gpt");
}

TEST(CatalogEntryTest, CredentialsAreEncryptedUnlessTheyAreReferences) {
  // Blanks are trimmed before anything is decided, so an indented reference is still a reference
  // and a credential of blanks counts as none.
  const struct {
    const char* credential;
    std::optional<std::string> stored_plain;
  } cases[] = {
      {"k", "k"},
      {"  sk-live-123  ", "sk-live-123"},
      {"${OPENAI_KEY}", std::nullopt},
      {"  ${OPENAI_KEY}", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    json::Value published = {{"id", "a"}, {"provider", "cloud"}, {"credential", c.credential}};
    auto entry = catalog_entry_from_model_spec(*parse_config_model_entry(published), kVaultKey);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->api_key_enc.has_value(), c.stored_plain.has_value()) << c.credential;
    if (!c.stored_plain) continue;
    // A one-letter key may appear in base64 by chance; longer ones must never show.
    if (c.stored_plain->size() > 3) {
      EXPECT_EQ(entry->api_key_enc->find(*c.stored_plain), std::string::npos);
    }
    auto opened = secrets::decrypt_vault_secret(kVaultKey, *entry->api_key_enc);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, *c.stored_plain);
  }
  // A key the cipher refuses drops the credential but keeps the entry.
  auto entry = catalog_entry_from_model_spec(entry_of(R"({"id": "a", "provider": "cloud", "credential": "k"})"), "short");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->api_key_enc);
}

TEST(CatalogEntryTest, CreatedAtIsUtcWithNumericOffsetAndShortestFraction) {
  using namespace std::chrono;
  const WallTime second = WallTime(seconds(1767225600));  // 2026-01-01T00:00:00Z
  EXPECT_EQ(catalog_timestamp(second), "2026-01-01T00:00:00+00:00");
  // The fraction grows in groups of three digits, so 120 ms is written .120 and not .12, while 5
  // µs needs six digits and 7 ns nine.
  EXPECT_EQ(catalog_timestamp(second + milliseconds(120)), "2026-01-01T00:00:00.120+00:00");
  EXPECT_EQ(catalog_timestamp(second + microseconds(5)), "2026-01-01T00:00:00.000005+00:00");
  EXPECT_EQ(catalog_timestamp(second + nanoseconds(7)), "2026-01-01T00:00:00.000000007+00:00");

  // The seam wants the system clock's own duration, which may be coarser than WallTime's, hence
  // the cast.
  ScopedSeams clock({.wall_now = [&] { return system_clock::time_point(duration_cast<system_clock::duration>(
                                                  (second + milliseconds(250)).time_since_epoch())); }});
  auto entry = catalog_entry_from_model_spec(entry_of(R"({"id": "a", "provider": "ollama"})"), kVaultKey);
  EXPECT_EQ(entry->created_at, "2026-01-01T00:00:00.250+00:00");
}

}  // namespace
}  // namespace corvane::model
