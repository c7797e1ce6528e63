#pragma once
// A specialist sub-agent's profile: its dotted id under the reserved root "sa", its opaque
// public id, what selection scores it by, the overlay its runs add to the system prompt, and
// its default caps. Here: the record, its strict reader (object or positional form, unknown
// keys refused at every level, the id rule applied while reading), its compact written form,
// and the id rule itself. Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::pipeline::specialists {

// What a profile's checks refuse; shown as "invalid specialist id: {}" or "invalid
// specialist profile: {}".
struct SpecialistError {
  enum class Kind { InvalidId, InvalidProfile };
  Kind kind = Kind::InvalidProfile;
  std::string message;

  static SpecialistError invalid_id(std::string message) { return {Kind::InvalidId, std::move(message)}; }
  static SpecialistError invalid_profile(std::string message) { return {Kind::InvalidProfile, std::move(message)}; }
  std::string display() const;
  bool operator==(const SpecialistError&) const = default;
};

struct Signals {
  std::vector<std::string> file_types;  // with the dot: ".rs"
  std::vector<std::string> languages;   // "rust"
  std::vector<std::string> task_verbs;  // "fix"
  bool operator==(const Signals&) const = default;
};

// The profile's own selection record (not the sub-agent target's reply of the same name).
struct Selection {
  std::string description;
  std::vector<std::string> intents;
  Signals signals;
  bool operator==(const Selection&) const = default;
};

struct CapsDefaults {
  std::uint32_t max_iterations = 0;
  std::uint64_t token_cap_hint = 0;
  bool operator==(const CapsDefaults&) const = default;
};

// A record without fields: a specialist never pins a model, so a valid profile has none.
struct ModelPreference {
  bool operator==(const ModelPreference&) const = default;
};

struct SpecialistProfile {
  std::string specialist_id;  // "sa.code.rust.debug"
  std::string public_id;      // "sa_" + 26 base32 characters of the id's SHA-256
  std::vector<std::string> group_path;  // the id's segments but the last: "sa", "code", "rust"
  std::string display_name;
  std::string version;
  std::string operation_class;  // "code-debug"
  Selection selection;
  std::string prompt_overlay;
  std::vector<std::string> default_skills;
  std::vector<std::string> worker_affinity;
  CapsDefaults caps_defaults;
  std::optional<ModelPreference> model_preference;
  bool operator==(const SpecialistProfile&) const = default;
};

// Reads one profile from JSON text: an object (every key one of the twelve, none twice, the
// same strictness in every sub-record) or an array of the values in field order (the first
// eleven needed). `specialistId` must pass the id rule. Errors are Serialization errors in the
// JSON reader's words, positioned in the text; validity beyond form is
// `validate_specialist_profile`'s.
Result<SpecialistProfile> parse_specialist_profile(std::string_view text);

// Compact JSON, all twelve keys in field order, `modelPreference` as null or {}.
std::string specialist_profile_json(const SpecialistProfile& profile);

// The id rule: at least two dotted segments, the first "sa", each matching [a-z][a-z0-9_-]*.
// Answers the id, or InvalidId naming the fault.
tl::expected<std::string, SpecialistError> validate_specialist_id(std::string_view id);
// A lower-case ASCII letter, then lower-case letters, digits, "_" or "-".
bool is_valid_id_segment(std::string_view segment);

// The canonical public id of a specialist id: `typed_id_from_content` of kind "sa_".
std::string canonical_public_id(std::string_view specialist_id);

}  // namespace corvane::pipeline::specialists
