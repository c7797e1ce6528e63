#pragma once
// Files an attacker could leave where the engine keeps a secret: a link to a readable file,
// a FIFO (which would block a plain open, then hand over whatever another process writes),
// a file group or others may read, and a file of another user. Each kind is planted at a
// path with content of the caller's choice, so a test can check that the engine refuses it,
// names the reason, and leaves it in place.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

struct PlantedKind {
  std::string name;    // for test output
  std::string reason;  // what the refusal says after "refusing {path}: "
};

// The kinds this process can plant: another user's file only when running as root.
std::vector<PlantedKind> planted_kinds();

// Plants `kind` at `path` (parents created) holding `content`, or for a FIFO nothing; a
// link's target lies in `outside`. False when the system refused.
bool plant(const PlantedKind& kind, const std::filesystem::path& path, const std::string& content,
           const std::filesystem::path& outside);

}  // namespace corvane::testing
