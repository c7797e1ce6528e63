#pragma once
// The seam through which the artifact source reads SKILL.md skills on disk. The reader lives
// with the skills (a higher tier); boot installs its two lookups in `skill_doc_lookup_slot()`.
// With none installed no skill is on disk. Lookups run on many threads at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process_slot.h"

namespace corvane::invocation::targets {

// What the artifact source uses of one skill found by name.
struct FoundSkillDoc {
  std::string name;
  std::string body;
};

struct SkillDocLookup {
  // (name, description) of every skill for the roots, in the reader's order.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::filesystem::path& home,
                                                                 const std::filesystem::path& workdir)>
      list_skill_docs;
  // The skill whose name equals `name` exactly; none when there is none.
  std::function<std::optional<FoundSkillDoc>(std::string_view name, const std::filesystem::path& home,
                                             const std::filesystem::path& workdir)>
      find_skill_doc;
};

ProcessSlot<const SkillDocLookup>& skill_doc_lookup_slot();

}  // namespace corvane::invocation::targets
