#pragma once
// The boot step for the engine's skills: installs the SKILL.md reader behind the artifact
// target, and creates the one skill registry of the process over its own folder, "registry"
// under the user skills folder (SKILL.md skills live in folders holding a "SKILL.md", which
// this one never does, so the two kinds never meet). The registry takes in the skill files of
// earlier runs; boot hands it to the turn driver, whose turns and their children share it.

#include <memory>

namespace corvane::skills {
class FileSkillRegistry;
}

namespace corvane::serve::boot {

std::shared_ptr<skills::FileSkillRegistry> start_skills();

}  // namespace corvane::serve::boot
