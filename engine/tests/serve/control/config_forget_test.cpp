/*
 * Runs config_forget_reply against a real weight store, index and state folder in a temporary
 * directory, and checks the reply together with what remains on disk and in the bundle registry.
 * SetUp builds the same scene for each test around two configurations, "a" and "ab", whose ids
 * share a prefix, so matching by prefix instead of by whole id would show. Each entry's refs name
 * its holders as id@version, and these decide what may be reaped.
 */
#include "serve/control/config_forget.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/seams.h"
#include "model/store/store_index.h"
#include "published_config/state/bundle.h"
#include "support/temp_dir.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;
using link::ControlOutcome;
using model::StoreEntry;
using published_config::state::config_state_key;
using published_config::state::ConfigStateRegistry;

class ControlPlaneForget : public ::testing::Test {
 protected:
  ControlPlaneForget()
      : models_env_("CORVANE_MODELS_DIR", (dir_ / "models").string()),
        state_env_("CORVANE_CONFIG_STATE_DIR", (dir_ / "state").string()) {}

  void SetUp() override {
    for (const char* file : {"gone/w.gguf", "shared.gguf", "pinned.gguf", "by-hand.gguf", "other.gguf"}) {
      testing::write_text(dir_ / "models" / file, "GGUF");
    }
    testing::write_text(dir_ / "victim", "keep");
    testing::write_text(dir_ / "outside.gguf", "keep");
    // Two traps for deletion: link.gguf is itself a link to victim, and sub/up links back to the
    // top folder, so sub/up/victim also reaches that file.
    fs::create_symlink(dir_ / "victim", dir_ / "models" / "link.gguf");
    fs::create_directories(dir_ / "models" / "sub");
    fs::create_symlink(dir_.path(), dir_ / "models" / "sub" / "up");
    // Entries held by "a" alone are gone, link, climb and through-link. Of the rest, shared is
    // also held by ab@2, pinned has its flag set, by-hand has no refs, and other belongs to ab@1.
    model::StoreIndex index;
    index.entries = {StoreEntry{"gone", "gone/w.gguf", 4, false, 0, "b3:1", {"a@1"}},
                     StoreEntry{"shared", "shared.gguf", 4, false, 0, "b3:2", {"a@1", "ab@2"}},
                     StoreEntry{"pinned", "pinned.gguf", 4, true, 0, "b3:3", {"a@2"}},
                     StoreEntry{"by-hand", "by-hand.gguf", 4, false, 0, "b3:4", {}},
                     StoreEntry{"other", "other.gguf", 4, false, 0, "b3:5", {"ab@1"}},
                     StoreEntry{"link", "link.gguf", 4, false, 0, "b3:6", {"a@1"}},
                     StoreEntry{"climb", "../outside.gguf", 4, false, 0, "b3:7", {"a@3"}},
                     StoreEntry{"through-link", "sub/up/victim", 4, false, 0, "b3:8", {"a@3"}}};
    index.schema_version = 1;  // already migrated: these keys stay as they are
    ASSERT_TRUE(model::save_store_index(index));
    for (const char* version : {"1", "2"}) {
      published_config::state::get_config_state_bundle(registry_, config_state_key("a", version), false);
    }
    published_config::state::get_config_state_bundle(registry_, config_state_key("ab", "1"), false);
    testing::write_text(dir_ / "state" / "a" / "1" / "lineage.json", "{}");
    testing::write_text(dir_ / "state" / "ab" / "1" / "lineage.json", "{}");
  }

  // Loads the saved index again on each call, so it shows what was written to disk, in stored
  // order.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& entry : model::load_store_index().entries) out.push_back(entry.key);
    return out;
  }

  // dir_ must stay declared before the two variables: their values are built from its path, and
  // destruction in reverse order restores them before the folder is removed.
  testing::TempDir dir_;
  ScopedEnv models_env_;
  ScopedEnv state_env_;
  ConfigStateRegistry registry_;
};

TEST_F(ControlPlaneForget, ReapsOnlyWhatThisConfigurationAloneHeld) {
  const auto served = config_state_key("ab", "1");
  // The id is trimmed before use. The count of 4 is of index entries dropped: climb and
  // through-link are included although the files their paths lead to are left alone.
  EXPECT_EQ(config_forget_reply(" a\t", &registry_, served),
            (ControlOutcome{"", R"({"config":"a","ok":true,"purgedState":true,"reapedWeights":4})", true}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"shared", "pinned", "by-hand", "other"}));
  auto index = model::load_store_index();
  // Surviving entries lose their refs to "a". shared keeps only ab@2, and pinned stays with no
  // refs at all. by-hand had none to begin with, and that alone does not get it reaped.
  EXPECT_EQ(index.entries[0].refs, (std::vector<std::string>{"ab@2"}));
  EXPECT_TRUE(index.entries[1].refs.empty());
  EXPECT_FALSE(fs::exists(dir_ / "models" / "gone" / "w.gguf"));
  for (const char* kept : {"shared.gguf", "pinned.gguf", "by-hand.gguf", "other.gguf"}) {
    EXPECT_TRUE(fs::exists(dir_ / "models" / kept)) << kept;
  }
  EXPECT_EQ(testing::read_text(dir_ / "victim"), "keep");  // neither the link's target nor through a linked directory
  EXPECT_EQ(testing::read_text(dir_ / "outside.gguf"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "state" / "a"));
  EXPECT_TRUE(fs::exists(dir_ / "state" / "ab" / "1" / "lineage.json"));
  // Forgetting works on the id, so versions 1 and 2 both leave the registry.
  EXPECT_EQ(registry_.resident(config_state_key("a", "1")), nullptr);
  EXPECT_EQ(registry_.resident(config_state_key("a", "2")), nullptr);
  EXPECT_NE(registry_.resident(served), nullptr);

  // Nothing left to forget: the index is not rewritten.
  testing::write_text(dir_ / "models" / "index.json", testing::read_text(dir_ / "models" / "index.json") + "\n");
  // Saving the index again would lose the extra newline, so unchanged text proves that nothing was
  // written.
  const std::string before = testing::read_text(dir_ / "models" / "index.json");
  EXPECT_EQ(config_forget_reply("a", &registry_, served),
            (ControlOutcome{"", R"({"config":"a","ok":true,"purgedState":false,"reapedWeights":0})", true}));
  EXPECT_EQ(testing::read_text(dir_ / "models" / "index.json"), before);
}

// Asking to forget the served configuration is not an error: the reply is still ok, and only the
// false flag and the zero count tell that nothing happened.
TEST_F(ControlPlaneForget, TheServedConfigurationIsNeverForgotten) {
  const std::string before = testing::read_text(dir_ / "models" / "index.json");
  EXPECT_EQ(config_forget_reply("ab", &registry_, config_state_key("ab", "1")),
            (ControlOutcome{"", R"({"config":"ab","ok":true,"purgedState":false,"reapedWeights":0})", true}));
  EXPECT_EQ(testing::read_text(dir_ / "models" / "index.json"), before);
  EXPECT_TRUE(fs::exists(dir_ / "state" / "ab" / "1" / "lineage.json"));
  EXPECT_NE(registry_.resident(config_state_key("ab", "1")), nullptr);

  // Without a served configuration or a bundle registry, "ab" goes like any other.
  EXPECT_EQ(config_forget_reply("ab", nullptr, std::nullopt),
            (ControlOutcome{"", R"({"config":"ab","ok":true,"purgedState":true,"reapedWeights":1})", true}));
  // Only other was held by "ab" alone. shared stays because a@1 still holds it. The state folder
  // is purged even with no registry to drop bundles from.
  EXPECT_EQ(keys(), (std::vector<std::string>{"gone", "shared", "pinned", "by-hand", "link", "climb", "through-link"}));
}

}  // namespace
}  // namespace corvane::serve::control
