/*
 * Checks how the agent's model binding in roles.json is turned into a size band. The tests write
 * roles.json and catalog.json into a temporary directory named by two environment variables, then
 * call the code without arguments, so files and environment are its input. A catalog binding is
 * looked up by entry id: a hosted provider gives Remote, otherwise the model name in the binding
 * decides.
 */
#include "cli/gateway/role_bindings.h"
#include "cli/model_caps.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::cli {
namespace {

using testing::TempDir;
using testing::write_text;

class ConfiguredBandTest : public ::testing::Test {
 protected:
  // The reference is spliced in as raw JSON, so pass a complete value with its own quotes and
  // braces.
  void bind_agent(const std::string& ref) { write_text(dir_ / "config" / "roles.json", R"({"agent": )" + ref + "}"); }

  void catalog_with(const std::string& id, const std::string& name, const std::string& provider) {
    // The id and name go between quotes unescaped, so they must not hold quotes or backslashes;
    // the provider is raw JSON.
    write_text(dir_ / "catalog" / "catalog.json",
               R"({"entries": [{"id": ")" + id + R"(", "name": ")" + name + R"(", "provider": )" + provider +
                   R"(, "baseUrl": "", "model": "", "contextTokens": 1, "createdAt": "t"}]})");
  }

  // Must stay declared before the two overrides, whose initialisers read it.
  TempDir dir_;
  ScopedEnv config_dir_{"CORVANE_CONFIG_DIR", (dir_ / "config").string()};
  ScopedEnv catalog_dir_{"CORVANE_CATALOG_DIR", (dir_ / "catalog").string()};
};

TEST_F(ConfiguredBandTest, NoBindingsFileGivesTheDefaultCodingModel) {
  EXPECT_EQ(configured_model_band(), ModelBand::Small);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "roles.json"));
}

TEST_F(ConfiguredBandTest, EmbeddedBindingIsSizedByItsId) {
  bind_agent(R"({"kind": "embedded", "id": "qwen2.5:32b"})");
  EXPECT_EQ(configured_model_band(), ModelBand::Xlarge);
}

TEST_F(ConfiguredBandTest, CloudBoundAgentIsRemoteWhateverItsName) {
  const char* providers[] = {R"({"kind": "cloud", "vendor": "openai"})", R"({"kind": "openai_api"})",
                             R"({"kind": "external_cli", "binary": "claude"})", R"({"kind": "platform_funded"})"};
  bind_agent(R"({"kind": "catalog", "entry_id": "e1", "name": "qwen2.5:0.5b"})");
  for (const char* provider : providers) {
    catalog_with("e1", "other", provider);
    EXPECT_EQ(configured_model_band(), ModelBand::Remote) << provider;
  }
}

TEST_F(ConfiguredBandTest, OllamaOrMissingEntriesAreSizedByTheBindingsName) {
  // No entry has the id "gone" at first, and one that merely shares the binding's name must not
  // stand in for it. In the last step the entry exists and says 0.5b, yet the binding's 70b still
  // decides.
  bind_agent(R"({"kind": "catalog", "entry_id": "gone", "name": "llama3.1:70b"})");
  catalog_with("other-id", "llama3.1:70b", R"({"kind": "ollama"})");
  EXPECT_EQ(configured_model_band(), ModelBand::Xlarge);
  catalog_with("other-id", "elsewhere", R"({"kind": "cloud", "vendor": "x"})");
  EXPECT_EQ(configured_model_band(), ModelBand::Xlarge);
  catalog_with("gone", "qwen2.5:0.5b", R"({"kind": "ollama"})");
  EXPECT_EQ(configured_model_band(), ModelBand::Xlarge);
}

TEST_F(ConfiguredBandTest, DamagedBindingsReadAsDefaults) {
  const char* files[] = {R"({"agent": null})", R"({"planner": {"kind": "embedded", "id": "a"},
                                                  "planner": {"kind": "embedded", "id": "b"}})",
                         "not json", R"([1])"};
  for (const char* text : files) {
    write_text(dir_ / "config" / "roles.json", text);
    EXPECT_EQ(gateway::load_segment_config(), gateway::default_segment_config()) << text;
  }
  // An array is read by position: its one element fills ComplexityAnalyzer, and Agent, which has
  // no element, keeps its default.
  write_text(dir_ / "config" / "roles.json", R"([{"kind": "embedded", "id": "x"}])");
  auto bindings = gateway::load_segment_config();
  EXPECT_EQ(bindings.binding(gateway::RoleSlot::ComplexityAnalyzer), (config::ModelRef{config::ModelRef::Embedded{"x"}}));
  EXPECT_EQ(bindings.binding(gateway::RoleSlot::Agent), (config::ModelRef{config::ModelRef::Embedded{"coding"}}));
  EXPECT_EQ(gateway::parse_role_kind("agent"), gateway::RoleSlot::Agent);
  EXPECT_FALSE(gateway::parse_role_kind("Agent"));
}

}  // namespace
}  // namespace corvane::cli
