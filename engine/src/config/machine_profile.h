#pragma once
// The machine a configuration declares (`machineProfile`) and the shape of a model entry's
// `minRequirements`: GPU needs, storage and memory in GB, CPU cores. Plain values.

#include <cstdint>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::config {

struct GpuRequirement {
  bool required = false;
  double min_vram_gb = 0.0;

  bool operator==(const GpuRequirement&) const = default;
};

struct MachineProfile {
  GpuRequirement gpu;
  double storage_gb = 0.0;
  double ram_gb = 0.0;
  std::uint32_t cores = 0;

  bool operator==(const MachineProfile&) const = default;
};

// An object is read by member name ("required", "minVramGb"; unknown names ignored, missing
// ones zero); an array holds exactly the members in order. Wrong types, short or long arrays
// and other JSON types are Serialization errors.
Result<GpuRequirement> deserialize_gpu_requirement(const json::Value& value);
// Same rules over "gpu", "storageGb", "ramGb" and "cores".
Result<MachineProfile> deserialize_machine_profile(const json::Value& value);

}  // namespace corvane::config
