#pragma once
// The built-in role model table: for each of the eight built-in model roles, the GGUF model
// the engine runs locally when nothing else is configured for that role. Constant data
// compiled into the program; every function here is a pure lookup, safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::model {

struct BuiltinRoleModel {
  std::string_view role;
  std::string_view repo;  // model-hub repository, "owner/name"
  std::string_view file;  // the GGUF file in the repository, also its name in the store
  std::string_view size_label;  // parameters, such as "4B" or "0.5B"
  std::string_view description;
  double approx_size_gb;  // approximate download size; bytes are this × 2^30
};

// The eight rows in table order: chat, coding, planner, summarization, classify,
// semantic-mapping, guardrail, reviewer. Rows 1/8, 2/6 and 5/7 share a file.
std::span<const BuiltinRoleModel> default_local_models();

// The row whose role is exactly `role` (file names are not matched).
const BuiltinRoleModel* default_local_model(std::string_view role);

// The first row, in table order, whose role or file is exactly `name` (case-sensitive), so a
// shared file selects the earlier row: the gemma file gives `chat`, not `reviewer`. "executor",
// the model a planned turn's nodes run on, names the coding row, as the daemon runs it.
const BuiltinRoleModel* builtin_model_for(std::string_view name);

// An approximate size in GB as bytes: × 2^30, truncated (0 for a size that is not positive, the
// largest u64 past it).
std::uint64_t approx_size_bytes(double approx_size_gb);

// The row's resident size estimate in bytes: `approx_size_bytes` of its `approx_size_gb`.
std::uint64_t builtin_resident_bytes(const BuiltinRoleModel& row);

// The least memory a daemon may be given: the largest resident estimate among the built-in rows
// plus 1 GiB (5,905,580,032 bytes with the 4.5 GiB planner). Ten per cent of a 16 GiB host would
// leave 1.6 GiB, too little for the 2.5 GiB chat model that every role falls back to, so both the
// daemon's memory budget and its enclosure's `MemoryMax` are raised to at least this.
std::uint64_t daemon_memory_floor_bytes();

// The eight role names in table order joined by ", ".
std::string known_builtin_roles();

// The distinct role and file names of the table that occur as string values anywhere in the
// JSON document `document`, in the order a depth-first walk meets them (the last element of
// an array and the member under the greatest key first). Object keys are never names. Text
// that is not JSON gives none.
std::vector<std::string> collect_referenced_builtin_models(std::string_view document);

}  // namespace corvane::model
