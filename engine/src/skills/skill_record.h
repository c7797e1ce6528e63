/*
 * Nested value types build up from scope, layer, trigger and prompt overlay to the definition, and
 * from there to the stored record with its metrics. In a layer or trigger, the kind decides which
 * of the other fields the matching code reads, while the defaulted equality still compares all of
 * them, so leftovers in an unread field make two values differ.
 */
#pragma once
// The skill registry's records: a skill's definition (what `upsert_skill` takes) and the
// stored record (the definition plus its usage metrics, times and enabled flag). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/time_format.h"

namespace corvane::skills {

enum class SkillTier : std::uint8_t { Global, Org, User };

// Holds exactly one place; a workspace and a thread with the same string are unequal, since the
// variant compares the alternative first. `match_skills` looks at neither the scope nor the tier.
struct SkillScope {
  struct Anywhere {
    bool operator==(const Anywhere&) const = default;
  };
  struct Workspace {
    std::string name;
    bool operator==(const Workspace&) const = default;
  };
  struct Thread {
    std::string id;
    bool operator==(const Thread&) const = default;
  };
  std::variant<Anywhere, Workspace, Thread> place = Anywhere{};

  bool operator==(const SkillScope&) const = default;
};

// `skill_layer_active` ignores the id for user and product layers.
struct SkillLayer {
  enum class Kind : std::uint8_t { User, Product, Component, Agent, Subagent };
  Kind kind = Kind::User;
  std::string id;  // for component, agent and subagent

  bool operator==(const SkillLayer&) const = default;
};

struct SkillTrigger {
  enum class Kind : std::uint8_t { Explicit, Keyword, Pattern, Regex, Chained };
  Kind kind = Kind::Explicit;
  std::vector<std::string> tokens;    // keyword
  std::string pattern_id;             // pattern
  std::vector<std::string> patterns;  // regex
  std::string upstream_skill_id;      // chained

  bool operator==(const SkillTrigger&) const = default;
};

struct SkillPromptOverlay {
  std::optional<std::string> system;  // the skill's instruction body
  std::optional<std::string> user;
  bool persistent = false;

  bool operator==(const SkillPromptOverlay&) const = default;
};

// Can be tested for equality only; no ordering is defined here, so a newer-than check has to
// compare major, minor and patch in turn.
struct SkillVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  bool operator==(const SkillVersion&) const = default;
};

struct SkillDefinition {
  std::string id;
  std::string name;
  std::string description;
  SkillTier tier = SkillTier::User;
  SkillScope scope;
  SkillLayer layer;
  std::vector<SkillTrigger> triggers;
  std::vector<std::string> tools_allowed;
  std::vector<std::string> tools_denied;
  SkillPromptOverlay prompt_overlay;
  std::optional<std::string> playbook_id;
  std::vector<std::string> tags;
  std::optional<std::string> source;
  SkillVersion version;
  std::vector<std::string> depends_on;

  bool operator==(const SkillDefinition&) const = default;
};

// An unset time or average means that no value is held, which stays distinct from a measured zero.
struct SkillMetrics {
  std::uint32_t execution_count = 0;
  std::uint32_t success_count = 0;
  std::uint32_t failure_count = 0;
  std::uint32_t user_accept_count = 0;
  std::uint32_t user_reject_count = 0;
  std::optional<WallTime> last_used;
  std::optional<WallTime> last_success;
  std::optional<WallTime> last_failure;
  std::optional<std::uint64_t> avg_duration_ms;
  std::optional<std::uint32_t> avg_input_tokens;
  std::optional<std::uint32_t> avg_output_tokens;

  bool operator==(const SkillMetrics&) const = default;
};

struct SkillRecord {
  SkillDefinition definition;
  SkillMetrics metrics;
  WallTime created_at{};
  WallTime updated_at{};
  bool enabled = true;

  bool operator==(const SkillRecord&) const = default;
};

}  // namespace corvane::skills
