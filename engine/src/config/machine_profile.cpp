/*
 * Turns a parsed JSON value into the profile structs. Each deserializer builds a table of names
 * and reader closures that write into a local struct, and `read_record` walks that table by name
 * or by position. The first reader that fails ends the walk, and the caller gets the error instead
 * of a partly filled struct.
 */
#include "config/machine_profile.h"

#include <array>
#include <functional>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::config {
namespace {

using MemberReader = std::function<Result<void>(const json::Value&)>;

// The order of a table is also the order of the array form, so moving a row changes which array
// element fills which field.
struct Member {
  std::string_view name;
  MemberReader read;
};

// Object members by name, array elements by position (the array must hold every member).
template <size_t N>
Result<void> read_record(const json::Value& value, std::string_view record, const std::array<Member, N>& members) {
  if (value.is_object()) {
    for (const auto& member : members) {
      auto it = value.find(std::string(member.name));
      if (it == value.end()) continue;
      // Here the error gains the name of its field; in the array form below it is passed on as it
      // came.
      if (auto read = member.read(*it); !read) {
        return fail(EngineError::serialization(fmt::format("{} for field `{}`", read.error().message(), member.name)));
      }
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() != N) {
      return fail(EngineError::serialization(fmt::format("invalid length {}, expected {} with {} elements",
                                                         value.size(), record, N)));
    }
    for (size_t i = 0; i < N; ++i) {
      if (auto read = members[i].read(value[i]); !read) return read;
    }
    return {};
  }
  return fail(json::invalid_type(value, record));
}

// The reader keeps a reference to `out`, so it must not outlive the struct that holds the field.
MemberReader number_into(double& out) {
  return [&out](const json::Value& v) -> Result<void> {
    if (!v.is_number()) return fail(json::invalid_type(v, "f64"));
    out = v.get<double>();
    return {};
  };
}

}  // namespace

Result<GpuRequirement> deserialize_gpu_requirement(const json::Value& value) {
  GpuRequirement gpu;
  std::array<Member, 2> members = {{
      {"required",
       [&gpu](const json::Value& v) -> Result<void> {
         if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
         gpu.required = v.get<bool>();
         return {};
       }},
      {"minVramGb", number_into(gpu.min_vram_gb)},
  }};
  if (auto read = read_record(value, "struct GpuRequirement", members); !read) return fail(read.error());
  return gpu;
}

Result<MachineProfile> deserialize_machine_profile(const json::Value& value) {
  MachineProfile profile;
  std::array<Member, 4> members = {{
      {"gpu",
       [&profile](const json::Value& v) -> Result<void> {
         // The nested value may take either form too: [[true, 8], 100, 32, 4] gives a required GPU
         // with 8 GB, 100 GB of storage, 32 GB of memory and 4 cores.
         auto gpu = deserialize_gpu_requirement(v);
         if (!gpu) return fail(gpu.error());
         profile.gpu = *gpu;
         return {};
       }},
      {"storageGb", number_into(profile.storage_gb)},
      {"ramGb", number_into(profile.ram_gb)},
      {"cores",
       [&profile](const json::Value& v) -> Result<void> {
         // Negative and fractional numbers are not unsigned and fail the first test. The range is
         // checked before the cast, which would otherwise turn 4294967296 into 0.
         if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
           return fail(json::invalid_type(v, "u32"));
         }
         profile.cores = static_cast<std::uint32_t>(v.get<std::uint64_t>());
         return {};
       }},
  }};
  if (auto read = read_record(value, "struct MachineProfile", members); !read) return fail(read.error());
  return profile;
}

}  // namespace corvane::config
