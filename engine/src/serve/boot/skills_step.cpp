#include "serve/boot/skills_step.h"

#include "skills/file_skill_registry.h"
#include "skills/skill_doc.h"

namespace corvane::serve::boot {

std::shared_ptr<skills::FileSkillRegistry> start_skills() {
  skills::install_skill_doc_reader();
  return std::make_shared<skills::FileSkillRegistry>(skills::engine_skill_registry_dir());
}

}  // namespace corvane::serve::boot
