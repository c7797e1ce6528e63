#pragma once
// `FileSkillRegistry`: the engine's own skills, kept in memory and persisted as one markdown
// file per skill in its store folder. Created once by boot and shared by every turn (and by
// tests on their own folders). At creation it takes in the skill files an earlier run left
// there, so learned skills survive a restart; a file that does not read back as a skill file
// is left alone and reported once.
//
// Thread safety: every member may be called from any thread. The skill map is behind a
// read-write lock held only to copy or to change one record, never while expressions run or
// files are written; the store folder has its own lock; saves run one at a time under a lock of
// their own, each writing a snapshot taken after the previous save ended, so an older snapshot
// never overwrites newer counters.
//
// Each record carries a revision, a number drawn anew whenever it changes, and a save keeps,
// for each file it wrote (or found holding the record's text), the revision, the secrets it
// redacted with, the text and the file's stamp. A record whose revision and secrets are those
// of the last save, over a file whose stamp is still the one that save left, is not written
// again nor its text rebuilt; a changed record's new text is compared with the one kept rather
// than with the file while the file is still as the save left it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_stamp.h"
#include "secrets/secret_matcher.h"
#include "skills/skill_registry.h"

namespace corvane::skills {

class FileSkillRegistry final : public SkillRegistry {
 public:
  // None: nothing is read or written until a folder is set.
  explicit FileSkillRegistry(std::optional<std::filesystem::path> store_dir);

  std::optional<std::filesystem::path> store_dir() const;
  // Later saves write there; the records already held stay as they are.
  void set_store_dir(std::optional<std::filesystem::path> dir);
  // Copies of every record, ordered by id.
  std::vector<SkillRecord> snapshot() const;

  // The snapshot matched against the text with the layers [component {component_id}, agent
  // {agent_id}]; each match re-read and kept while it is still there and enabled; bodies that
  // are not blank joined by "\n", with untrusted-data markers defanged.
  SkillSelection select_skills_for_turn(std::string_view text, std::string_view component_id,
                                        std::string_view agent_id) const override;
  // Only while `skill_learning_enabled()`: counts each known id (saturating), sets its times
  // and integer running mean of durations, then saves once (a failed save is dropped; the
  // counters stay). False when the gate is closed, no id is given or none is known.
  bool record_skill_execution(const SkillUseRecord& use) override;
  std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) const override;
  SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const override;
  std::optional<SkillRecord> get_skill(std::string_view id) const override;
  // A new skill gets empty metrics, now as both times and enabled; a redefined one keeps its
  // metrics, creation time and enabled flag. Writes no file.
  Result<SkillRecord> upsert_skill(SkillDefinition definition) override;
  // Without a folder: success, nothing written. Else creates the folder, writes each record
  // (redacted, 0600) through a temporary file and a rename unless its file already holds that
  // text, stopping at the first failure with nothing pruned; then removes the skill files of
  // skills it does not hold.
  Result<void> save_skill() override;

 private:
  struct HeldSkill {
    SkillRecord record;
    std::uint64_t revision = 0;
  };
  // What the last save left in one skill's file.
  struct SavedSkillFile {
    std::uint64_t revision = 0;
    std::shared_ptr<const secrets::SecretMatcher> secrets;  // held so that its address names them
    platform::FileStamp stamp;
    std::string text;
  };

  void load_skill_files(const std::filesystem::path& dir);
  void prune(const std::filesystem::path& dir, const std::unordered_set<std::string>& written) const;
  // Every record with its revision, ordered by id.
  std::vector<HeldSkill> held_skills() const;

  // Guarded by `map_mutex_`.
  mutable std::shared_mutex map_mutex_;
  std::unordered_map<std::string, HeldSkill> skills_;
  std::uint64_t next_revision_ = 0;
  // Guarded by `dir_mutex_`.
  mutable std::shared_mutex dir_mutex_;
  std::optional<std::filesystem::path> store_dir_;
  // Held for a whole save; never taken while holding either lock above.
  std::mutex save_mutex_;
  // Guarded by `save_mutex_`: the folder the last save wrote to and its files by skill id.
  std::optional<std::filesystem::path> saved_dir_;
  std::unordered_map<std::string, SavedSkillFile> saved_;
};

// The engine's registry folder: "registry" under the user skills folder of the engine home.
std::filesystem::path engine_skill_registry_dir();

}  // namespace corvane::skills
