#include "published_config/config_selection.h"

#include <gtest/gtest.h>

#include "core/status_line.h"

namespace corvane::published_config {
namespace {

// One published document that exercises every selection helper.
constexpr const char* kFixture = R"({
  "configId": "cfg",
  "models": {
    "items": [
      {"id": "local-qwen", "provider": "hf"},
      {"id": "shared", "name": "by-name", "provider": "Ollama", "endpoint": "http://127.0.0.1:11434"},
      {"id": "cloud-1", "name": "shared", "provider": "cloud", "baseUrl": "https://api.example"},
      {"id": "onnx-spec", "name": "Onnx", "provider": "cloud", "spec": {"registry": "bundled", "repo": "r",
        "format": "onnx", "version": ["latest", null], "runtime": "onnx-runtime", "provider": "custom"}},
      {"id": "vllm-spec", "name": "Served", "provider": "hf", "endpoint": "http://h", "spec": {"registry": "none",
        "repo": "r", "format": "gguf", "version": ["latest", null], "runtime": "vllm", "provider": "custom"}},
      {"id": "off", "disabled": true}
    ],
    "roles": {"chat": "shared", "coding": "onnx-spec", "planner": " nothing ", "executor": 4}
  },
  "selections": {"roles": ["a", " a ", {"id": "b"}, {"id": 3}, ""], "loops": {"id": "x"}},
  "adaptationModel": {"name": "", "model": "m"},
  "deviceUseModel": "  spaced  "
})";

ResolvedConfig fixture() {
  auto config = read_resolved_config(kFixture);
  EXPECT_TRUE(config) << config.error().message();
  return *config;
}

TEST(ConfigSelectionTest, RoleSummary) {
  ResolvedConfig config = fixture();
  EXPECT_EQ(describe_role_bindings(config),
            "chat=by-name[Ollama:http://127.0.0.1:11434] coding=embedded planner= nothing  executor=(absent)");

  const struct {
    const char* selection;
    const char* expected;
  } cases[] = {
      {R"("")", "embedded"},
      {R"("local-qwen")", "embedded"},
      {R"("vllm-spec")", "Served[hf:http://h]"},
      {R"("off")", "off"},
      {R"("   ")", "   "},
  };
  for (const auto& c : cases) {
    config.models["roles"]["chat"] = *json::parse(c.selection);
    std::string summary = describe_role_bindings(config);
    EXPECT_EQ(summary.substr(0, summary.find(" coding=")), std::string("chat=") + c.expected) << c.selection;
  }

  config.models = config.models["items"];
  EXPECT_EQ(describe_role_bindings(config), "chat=(absent) coding=(absent) planner=(absent) executor=(absent)");
}

TEST(ConfigSelectionTest, SelectionIds) {
  ResolvedConfig config = fixture();
  EXPECT_EQ(config_selection_ids(config, "roles"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(config_selection_ids(config, "loops").empty());
  EXPECT_TRUE(config_selection_ids(config, "skills").empty());
  config.selections = json::Value::array({json::Value::object()});
  EXPECT_TRUE(config_selection_ids(config, "roles").empty());
}

TEST(ConfigSelectionTest, AdaptationAndDeviceUseModels) {
  ResolvedConfig config = fixture();
  EXPECT_EQ(adaptation_model_name(config), "m");
  EXPECT_EQ(device_use_model_name(config), "  spaced  ");
  const struct {
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"name": 5})", std::nullopt}, {R"({"name": "n", "model": "m"})", "n"}, {R"("")", std::nullopt},
      {"null", std::nullopt},           {"[\"a\"]", std::nullopt},            {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    config.adaptation_model = *json::parse(c.value);
    EXPECT_EQ(adaptation_model_name(config), c.expected) << c.value;
  }
}

TEST(ConfigSelectionTest, ProviderClasses) {
  const struct {
    const char* text;
    ProviderClass expected;
  } cases[] = {
      {"  HuggingFace ", ProviderClass::Local}, {"OPENAI-API", ProviderClass::Cloud},
      {"External_CLI", ProviderClass::Gateway}, {"platform_funded", ProviderClass::PlatformFunded},
      {"onnx", ProviderClass::Onnx},            {"ollama", ProviderClass::Ollama},
      {"openai", ProviderClass::Unknown},       {"", ProviderClass::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_provider_type(c.text), c.expected) << c.text;
}

TEST(ConfigSelectionTest, DeprecationNoticeIsPrintedOnce) {
  ScopedStatusCapture capture;
  config_id_deprecation_notice();
  config_id_deprecation_notice();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0],
            "corvane: CORVANE_CONFIG_ID is deprecated — rename it to CORVANE_DEFAULT_CONFIG. It selects the DEFAULT "
            "config for requests that name none, not 'the' config.");
}

}  // namespace
}  // namespace corvane::published_config
