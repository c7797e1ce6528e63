#pragma once
// The worker manifest: what a worker is (its id and group), where and how it may run, the
// parameters a call may pass, the shape of its output, the resources one run may take and the
// guidance models read to choose it. Manifests are written in code as JSON values and turned
// into records by `read_worker_manifest`, a strict reader: an unknown key, a missing required
// key or a value of the wrong kind refuses the whole manifest. The catalogue validates the
// record afterwards (manifest_rules.h). Pure; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "invocation/grant/worker_grant_view.h"
#include "invocation/kinds.h"
#include "invocation/zone.h"
#include "workers/worker_id.h"

namespace corvane::workers {

// Whether a worker reads, writes or only computes: "read", "write", "compute".
using CapabilityClass = invocation::OperationClass;
// Where a worker may run: "sandbox", "host".
using Zone = invocation::Zone;

std::string_view capability_class_name(CapabilityClass capability);  // "read", "write", "compute"

enum class ParamType : std::uint8_t { String, Integer, Number, Boolean, Enum, StringArray };
enum class OutputKind : std::uint8_t { Structured, Text, Stream };

struct ParamSpec {
  std::string name;
  ParamType type = ParamType::String;
  bool required = false;
  bool scoped = false;  // the value names a resource grants are matched against
  std::vector<std::string> enum_values;
  std::optional<json::Value> default_value;
  std::optional<std::string> description;

  bool operator==(const ParamSpec&) const = default;
};

struct OutputSpec {
  OutputKind kind = OutputKind::Structured;
  bool streaming = false;

  bool operator==(const OutputSpec&) const = default;
};

struct ResourceProfile {
  std::uint32_t memory_ceiling_mb = 0;
  std::uint32_t cpu_weight = 1;
  std::uint32_t timeout_sec = 30;

  bool operator==(const ResourceProfile&) const = default;
};

struct UsageExample {
  std::string intent;
  json::Value params;

  bool operator==(const UsageExample&) const = default;
};

struct Usage {
  std::string when_to_use;
  std::vector<UsageExample> examples;
  std::vector<std::string> anti_patterns;

  bool operator==(const Usage&) const = default;
};

// The 18 fields in declared order.
struct WorkerManifest {
  WorkerId worker_id;
  std::vector<std::string> group_path;
  std::string display_name;
  std::string version;
  CapabilityClass capability_class = CapabilityClass::Read;
  std::vector<Zone> zones;
  std::string description;
  Usage usage;
  std::vector<ParamSpec> parameters;
  json::Value defaults = json::Value::object();
  OutputSpec output;
  ResourceProfile resource_profile;
  bool idempotent = false;
  bool elevated = false;
  std::optional<std::string> side_effects;
  bool iterative = false;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::string> verification;

  bool operator==(const WorkerManifest&) const = default;
};

// Reads a manifest from its object form (or the array of its 18 values in declared order).
// Errors in the reader's words: "unknown field `tags`, expected one of `workerId`, …",
// "missing field `parameters`", "unknown variant `Read`, expected one of `read`, `write`,
// `compute`", "invalid value: 4294967296, expected u32", "invalid type: null, expected a
// boolean", "invalid worker id: worker id 'file' must have ≥2 dotted segments".
Result<WorkerManifest> read_worker_manifest(const json::Value& value);

// What the gateway's grant evaluator reads of a manifest.
invocation::grant::WorkerGrantView grant_view(const WorkerManifest& manifest);

}  // namespace corvane::workers
