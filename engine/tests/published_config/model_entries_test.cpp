#include "published_config/model_entries.h"

#include <gtest/gtest.h>

namespace corvane::published_config {
namespace {

json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

ConfigModelEntry entry_of(const std::string& text) {
  auto entry = parse_config_model_entry(parse(text));
  EXPECT_TRUE(entry) << text;
  return entry ? *entry : ConfigModelEntry{};
}

TEST(ModelEntriesTest, ModelsShapes) {
  const std::string entries = R"([{"id": "a"}, 3, {"name": "b", "disabled": false}, {"id": "c", "disabled": true}])";
  ResolvedConfig as_object;
  as_object.models = parse(R"({"items": )" + entries + R"(, "roles": {"chat": "a"}})");
  ResolvedConfig as_array;
  as_array.models = parse(entries);
  auto listed = config_model_specs(as_object);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[1].name, "b");
  EXPECT_EQ(config_model_specs(as_array), listed);

  for (const char* empty : {R"({"roles": {}})", R"({"items": {"id": "a"}})", "null", "5"}) {
    ResolvedConfig config;
    config.models = parse(empty);
    EXPECT_TRUE(config_model_specs(config).empty()) << empty;
  }
}

TEST(ModelEntriesTest, DefaultsOfAMinimalEntry) {
  ConfigModelEntry entry = entry_of(R"({"id": "  qwen  "})");
  EXPECT_EQ(entry.id, "qwen");
  EXPECT_EQ(entry.name, "");
  EXPECT_EQ(entry.provider, "embedded");
  EXPECT_EQ(entry.context_window, 32768u);
  EXPECT_FALSE(entry.spec || entry.max_output_tokens || entry.source || entry.min_requirements);
  EXPECT_EQ(entry.version, ModelVersion::latest());
}

TEST(ModelEntriesTest, LeftOutEntries) {
  for (const char* text : {R"({"id": "", "name": ""})", R"({"id": " ", "name": 4})", R"({"id": "a", "disabled": true})",
                           R"("a")",
                           R"({"id": "x", "spec": {"registry": "none", "repo": "r", "format": "onnx",
                               "version": {"kind": "latest"}, "runtime": "llama-cpp", "provider": "custom"}})"}) {
    EXPECT_FALSE(parse_config_model_entry(parse(text))) << text;
  }
  EXPECT_TRUE(parse_config_model_entry(parse(R"({"id": "a", "disabled": "true"})")));
}

TEST(ModelEntriesTest, AlternativeNamesAndTexts) {
  struct Case {
    std::string text;
    std::string ConfigModelEntry::*field;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"id": "x", "name": "  ", "displayName": " Shown "})", &ConfigModelEntry::name, "Shown"},
      {R"({"id": "x", "provider": "", "providerType": "ollama"})", &ConfigModelEntry::provider, "ollama"},
      {R"({"id": "x", "provider": "cloud", "providerType": "ollama"})", &ConfigModelEntry::provider, "cloud"},
      {R"({"id": "x", "command": "claude"})", &ConfigModelEntry::endpoint_or_binary, "claude"},
      {R"({"id": "x", "endpoint": "e", "baseUrl": "b"})", &ConfigModelEntry::endpoint_or_binary, "b"},
      {R"({"id": "x", "modelRef": "m"})", &ConfigModelEntry::model_identifier, "m"},
      {R"({"id": "x", "credentialEnv": "${K}"})", &ConfigModelEntry::credential, "${K}"},
      {R"({"id": "x", "authHeaderName": "X-Key"})", &ConfigModelEntry::auth_header, "X-Key"},
      {R"({"id": "x", "vendor": 3})", &ConfigModelEntry::vendor, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_of(c.text).*c.field, c.expected) << c.text;
}

TEST(ModelEntriesTest, ListsKeepNonBlankStringsAsPublished) {
  ConfigModelEntry entry =
      entry_of(R"({"id": "x", "args": ["--a", "", "  ", 3, " --b "], "capabilities": ["coding", " ", null]})");
  EXPECT_EQ(entry.args, (std::vector<std::string>{"--a", " --b "}));
  EXPECT_EQ(entry.capabilities, (std::vector<std::string>{"coding"}));
  EXPECT_TRUE(entry_of(R"({"id": "x", "capabilities": "coding"})").capabilities.empty());
}

TEST(ModelEntriesTest, NumbersAndLimits) {
  struct Case {
    std::string members;
    std::uint32_t context;
    std::optional<std::uint32_t> max_output;
  };
  const Case cases[] = {
      {R"("contextWindow": 8192)", 8192, std::nullopt},
      {R"("contextWindow": "8192", "limits": {"contextWindow": 4096})", 4096, std::nullopt},
      {R"("contextWindow": 0, "limits": {"contextWindow": 4096})", 32768, std::nullopt},
      {R"("contextWindow": 4096.0)", 32768, std::nullopt},
      {R"("contextWindow": -5, "limits": {"contextWindow": 100})", 100, std::nullopt},
      {R"("maxOutputTokens": 0)", 32768, std::nullopt},
      {R"("maxOutputTokens": -5)", 32768, std::nullopt},
      {R"("maxOutputTokens": 1024)", 32768, 1024},
      {R"("limits": {"maxOutputTokens": 1024})", 32768, std::nullopt},
  };
  for (const auto& c : cases) {
    ConfigModelEntry entry = entry_of(R"({"id": "x", )" + c.members + "}");
    EXPECT_EQ(entry.context_window, c.context) << c.members;
    EXPECT_EQ(entry.max_output_tokens, c.max_output) << c.members;
  }
  EXPECT_EQ(entry_of(R"({"id": "x", "approxSizeGb": 4})").approx_size_gb, 4.0);
  EXPECT_EQ(entry_of(R"({"id": "x", "approxSizeGb": "4", "source": {"kind": "gguf", "ref": "r", "approxSizeGb": 2.5}})")
                .approx_size_gb,
            2.5);
}

TEST(ModelEntriesTest, SpecSourceAndRequirements) {
  const std::string spec = R"({"registry": "ollama-library", "repo": "qwen", "format": "gguf", "quant": "q4",
                                "version": {"kind": "tag", "value": "7b"}, "runtime": "vllm", "provider": "custom"})";
  ConfigModelEntry entry = entry_of(R"({"id": "x", "spec": )" + spec + "}");
  ASSERT_TRUE(entry.spec);
  EXPECT_EQ(entry.runtime, "vllm");
  EXPECT_EQ(entry.registry, "ollama-library");
  EXPECT_EQ(entry.format, "gguf");
  EXPECT_EQ(entry.quant, "q4");
  EXPECT_EQ(entry.version, ModelVersion::tag("7b"));

  for (const char* unreadable : {R"("org/m")", R"({"registry": "none", "format": "gguf"})",
                                 R"({"registry": "none", "repo": "r", "format": "gguf", "version": ["latest", null],
                                     "runtime": "warp", "provider": "custom"})"}) {
    ConfigModelEntry kept = entry_of(std::string(R"({"id": "x", "spec": )") + unreadable + "}");
    EXPECT_FALSE(kept.spec) << unreadable;
    EXPECT_FALSE(kept.runtime) << unreadable;
  }

  ConfigModelEntry with_profile =
      entry_of(R"({"id": "x", "minRequirements": {"gpu": {"required": true, "minVramGb": 8}, "cores": 4}})");
  ASSERT_TRUE(with_profile.min_requirements);
  EXPECT_TRUE(with_profile.min_requirements->gpu.required);
  EXPECT_EQ(with_profile.min_requirements->cores, 4u);
  EXPECT_FALSE(entry_of(R"({"id": "x", "minRequirements": {"cores": "4"}})").min_requirements);
}

TEST(ModelEntriesTest, ResolvingReferencesPrefersIdsOverNames) {
  ResolvedConfig config;
  config.models = parse(R"([{"id": "one", "name": "shared"}, {"id": "shared", "name": "two"}])");
  auto entries = config_model_specs(config);
  const ConfigModelEntry* found = find_model_entry(entries, "  shared ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "two");
  EXPECT_EQ(find_model_entry(entries, "two")->id, "shared");
  EXPECT_FALSE(find_model_entry(entries, "   "));
}

TEST(ModelEntriesTest, Helpers) {
  auto object = parse(R"({"a": "  ", "b": 3, "c": " x "})");
  EXPECT_EQ(first_nonempty_string_field(object, {"a", "b", "c"}), "x");
  EXPECT_EQ(first_nonempty_string_field(object, {"a", "missing"}), "");
  auto capabilities = default_model_capabilities();
  ASSERT_EQ(capabilities.size(), 6u);
  EXPECT_EQ(capabilities.front(), "coding");
  EXPECT_EQ(capabilities.back(), "codeResearch");
}

}  // namespace
}  // namespace corvane::published_config
