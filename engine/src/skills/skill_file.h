#pragma once
// The registry's skill files: one "{id}.md" per skill, "---", the record as block YAML with
// keys in byte order at every level (the instruction body shown as `system: null`), "---",
// then, when the body is not empty, a blank line and the body ending in a line feed. The id
// rule keeps every file name a plain name inside the skills folder. Pure; safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "skills/skill_record.h"

namespace corvane::skills {

inline constexpr std::size_t kMaxSkillIdBytes = 64;

// 1 to 64 bytes of a-z, 0-9, "_" and "-".
bool is_valid_skill_id(std::string_view id);
// A Validation error "invalid skill id: {}" when the id breaks the rule.
Result<void> check_skill_id(std::string_view id);
// "{id}.md" for a valid id.
std::string skill_file_name(std::string_view id);
// The id whose file this name is, or none: names that are not "{valid id}.md".
std::optional<std::string> skill_id_of_file_name(std::string_view name);

// The file text; a Serialization error names a text that is not valid UTF-8.
Result<std::string> skill_to_markdown(const SkillRecord& record);

// The record a skill file holds, read strictly: every key of the front matter present with its
// type, no other key, a valid id. The body's final line feed, which the writer adds, is not
// part of the body. Serialization errors name the problem, e.g. "missing field `metrics`".
Result<SkillRecord> skill_from_markdown(std::string_view text);

}  // namespace corvane::skills
