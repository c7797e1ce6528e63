#pragma once
// Specialist profiles for tests: a valid profile for any id, with the signals a test wants.

#include <string>
#include <vector>

#include "pipeline/specialists/specialist_profile.h"
#include "workers/worker_id.h"

namespace corvane::pipeline::specialists::testing {

inline SpecialistProfile profile_for(const std::string& id, const std::string& operation_class = "code-debug",
                                     Signals signals = {}) {
  SpecialistProfile profile;
  profile.specialist_id = id;
  profile.public_id = canonical_public_id(id);
  profile.group_path = workers::split_worker_id(id);
  profile.group_path.pop_back();
  profile.display_name = "Specialist " + id;
  profile.version = "1.0.0";
  profile.operation_class = operation_class;
  profile.selection.description = "Handles " + id;
  profile.selection.signals = std::move(signals);
  profile.prompt_overlay = "You are " + id + ".";
  profile.caps_defaults = {12, 64000};
  return profile;
}

// A unit vector of 1024 elements along axis `axis`, scaled.
inline std::vector<float> axis_vector(std::size_t axis, float scale = 1.0f) {
  std::vector<float> v(1024, 0.0f);
  v[axis] = scale;
  return v;
}

}  // namespace corvane::pipeline::specialists::testing
