#pragma once
// SKILL.md skills: folders that a user or a project keeps on disk, each holding a file named
// "SKILL.md" with a short front matter (name, description, allowed tools) and a body of
// instructions. Skills are read from the user's skills directory, then, only when the trust
// store holds the workdir, from the project's "<workdir>/.corvane/skills". A project skill
// never replaces a user's skill of the same name nor takes a published skill's id
// ("skill_def_…"): it is skipped, with a warning (once per process) naming both.
// Read-only and uncached: every call reads the directories afresh, and a problem only leaves
// something out of the result. Touches no shared state; safe from any thread.
//
// This area may include tiers 1 to 7; the artifact source (tier 6) reaches this reader
// through the lookup seam that `install_skill_doc_reader` fills.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::skills {

struct SkillDoc {
  std::string name;  // the front matter's "name:", else the folder's name
  std::string description;
  std::string body;
  std::vector<std::string> allowed_tools;

  bool operator==(const SkillDoc&) const = default;
};

struct FrontMatterSplit {
  std::optional<std::string> front_matter;  // none when the text has no framed front matter
  std::string body;
};

// Leading white space, a line starting "---", key lines, a line starting "---": the front
// matter; the rest (leading line feeds removed) is the body. Otherwise the whole text
// trimmed is the body.
FrontMatterSplit split_front_matter(std::string_view text);
// The value on the first line (trimmed) that begins with `key` (colon included, exact case):
// trimmed, then every double quote at both ends removed.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);
// An "allowed-tools:" value: brackets at both ends removed, split at commas, each piece
// trimmed and unquoted, empty pieces dropped.
std::vector<std::string> parse_allowed_tools(std::string_view value);

// Every skill for the roots, in ascending byte order of name, one per name (a user's skill
// before a project's, see above). Within one
// directory the folders are read in byte order of their names, so of two folders declaring
// the same name the later one in that order is kept.
std::vector<SkillDoc> load_skill_docs(const std::filesystem::path& home, const std::filesystem::path& workdir);
// Exact, case-sensitive name match.
std::optional<SkillDoc> find_skill_doc(std::string_view name, const std::filesystem::path& home,
                                       const std::filesystem::path& workdir);
std::vector<std::pair<std::string, std::string>> list_skill_docs(const std::filesystem::path& home,
                                                                 const std::filesystem::path& workdir);

// Installs `list_skill_docs` and `find_skill_doc` as the artifact source's skill lookups.
void install_skill_doc_reader();

}  // namespace corvane::skills
