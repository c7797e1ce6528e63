/*
 * Writes role bindings and a model catalog into a temporary directory and checks the size band
 * that results for the agent. A catalog binding is looked up by entry id; a hosted or command-line
 * provider makes it Remote, and otherwise the name in the binding decides the size. Bindings that
 * cannot be read fall back to the defaults.
 */
#include "routing/role_bindings.h"
#include "routing/model_caps.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::cli {
namespace {

using testing::TempDir;
using testing::write_text;

class ConfiguredBandTest : public ::testing::Test {
 protected:
  // The reference is spliced in as raw JSON, so it must be a complete value; "null" would do as
  // well as an object.
  void bind_agent(const std::string& ref) { write_text(dir_ / "config" / "roles.json", R"({"agent": )" + ref + "}"); }

  // The id and name go between quotes unescaped, while the provider is raw JSON. Each call leaves
  // a catalog with a single entry.
  void catalog_with(const std::string& id, const std::string& name, const std::string& provider) {
    write_text(dir_ / "catalog" / "catalog.json",
               R"({"entries": [{"id": ")" + id + R"(", "name": ")" + name + R"(", "provider": )" + provider +
                   R"(, "baseUrl": "", "model": "", "contextTokens": 1, "createdAt": "t"}]})");
  }

  // The directory comes first because both overrides below build their paths from it, and members
  // are initialised in order of declaration.
  TempDir dir_;
  ScopedEnv config_dir_{"CORVANE_CONFIG_DIR", (dir_ / "config").string()};
  ScopedEnv catalog_dir_{"CORVANE_CATALOG_DIR", (dir_ / "catalog").string()};
};

TEST_F(ConfiguredBandTest, NoBindingsFileGivesTheDefaultCodingModel) {
  EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Small);
  // Asking for the band must not write the defaults to disk.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "roles.json"));
}

TEST_F(ConfiguredBandTest, EmbeddedBindingIsSizedByItsId) {
  bind_agent(R"({"kind": "embedded", "id": "qwen2.5:32b"})");
  EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Xlarge);
}

TEST_F(ConfiguredBandTest, CloudBoundAgentIsRemoteWhateverItsName) {
  const char* providers[] = {R"({"kind": "cloud", "vendor": "openai"})", R"({"kind": "openai_api"})",
                             R"({"kind": "external_cli", "binary": "claude"})", R"({"kind": "platform_funded"})"};
  // The name is that of a small model, so Remote can only come from the provider of entry "e1".
  bind_agent(R"({"kind": "catalog", "entry_id": "e1", "name": "qwen2.5:0.5b"})");
  for (const char* provider : providers) {
    catalog_with("e1", "other", provider);
    EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Remote) << provider;
  }
}

TEST_F(ConfiguredBandTest, OllamaOrMissingEntriesAreSizedByTheBindingsName) {
  // In turn: no entry has the bound id, though one has its name; an unrelated cloud entry does not
  // make the binding Remote; and a matching Ollama entry named "qwen2.5:0.5b" does not override
  // the 70b in the binding.
  bind_agent(R"({"kind": "catalog", "entry_id": "gone", "name": "llama3.1:70b"})");
  catalog_with("other-id", "llama3.1:70b", R"({"kind": "ollama"})");
  EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Xlarge);
  catalog_with("other-id", "elsewhere", R"({"kind": "cloud", "vendor": "x"})");
  EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Xlarge);
  catalog_with("gone", "qwen2.5:0.5b", R"({"kind": "ollama"})");
  EXPECT_EQ(routing::configured_model_band(), corvane::routing::ModelBand::Xlarge);
}

TEST_F(ConfiguredBandTest, DamagedBindingsReadAsDefaults) {
  // A null slot, a repeated slot, text that is not JSON and a list holding a number each discard
  // the whole file, not just the bad part.
  const char* files[] = {R"({"agent": null})", R"({"planner": {"kind": "embedded", "id": "a"},
                                                  "planner": {"kind": "embedded", "id": "b"}})",
                         "not json", R"([1])"};
  for (const char* text : files) {
    write_text(dir_ / "config" / "roles.json", text);
    EXPECT_EQ(routing::load_segment_config(), routing::default_segment_config()) << text;
  }
  // A list is read by position: its first item binds the ComplexityAnalyzer, and the Agent, left
  // out, keeps its default "coding".
  write_text(dir_ / "config" / "roles.json", R"([{"kind": "embedded", "id": "x"}])");
  auto bindings = routing::load_segment_config();
  EXPECT_EQ(bindings.binding(routing::RoleSlot::ComplexityAnalyzer), (model::ModelRef{model::ModelRef::Embedded{"x"}}));
  EXPECT_EQ(bindings.binding(routing::RoleSlot::Agent), (model::ModelRef{model::ModelRef::Embedded{"coding"}}));
  EXPECT_EQ(routing::parse_role_kind("agent"), routing::RoleSlot::Agent);
  EXPECT_FALSE(routing::parse_role_kind("Agent"));
}

}  // namespace
}  // namespace corvane::cli
