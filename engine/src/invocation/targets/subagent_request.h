#pragma once
// The records of a sub-agent selection: the request a caller sends (`SubAgentRequest`), the
// specialist the selector answers (`Selection`, with its runners-up as `NearMiss`), and their
// JSON forms. Readers take an object (keys they do not list ignored) or an array of the
// fields in declaration order; their errors are the decoder's own words ("missing field
// `task`", "invalid length 0, expected struct SubAgentRequest with 5 elements"). Pure.

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::targets {

struct SubAgentRequest {
  std::string task;
  std::optional<std::string> expected_result;
  std::vector<std::string> grants;
  std::optional<std::string> parent_domain;
  // Accepted and carried; the selection does not consult it.
  std::optional<std::string> preferred_group;

  bool operator==(const SubAgentRequest&) const = default;
};

struct NearMiss {
  std::string specialist_id;
  std::string public_id;
  float score = 0;

  bool operator==(const NearMiss&) const = default;
};

struct Selection {
  std::string specialist_id;  // dotted, under "sa" ("sa.generic.agent")
  std::string public_id;
  std::string operation_class;
  float score = 0;
  bool fallback = false;  // no candidate reached its minimum; a generic specialist was taken
  std::vector<NearMiss> near_misses;

  bool operator==(const Selection&) const = default;
};

inline constexpr std::string_view kGenericSpecialistId = "sa.generic.agent";

// What the selector answers over an empty catalogue: "sa.generic.agent", no public id,
// operation class "generic", score 0, fallback, no near misses.
Selection builtin_generic_selection();

// Serialization errors carry the decoder's message (use `.message()`).
Result<SubAgentRequest> decode_subagent_request(const json::Value& payload);
// All five keys; absent strings as null, the grants as an array.
json::Value subagent_request_to_json(const SubAgentRequest& request);

// The task, then a line feed and the expected result when that is not blank.
std::string subagent_text_to_embed(const SubAgentRequest& request);

// {"fallback","nearMisses","operationClass","publicId","score","specialistId"}.
json::Value selection_to_json(const Selection& selection);
// All six keys required; "score" any JSON number (narrowed to a 32-bit float); "fallback" a
// boolean.
Result<Selection> decode_selection(const json::Value& value);
// The elements of a "nearMisses" array: objects, or arrays of the three values in order.
Result<std::vector<NearMiss>> deserialize_near_misses(const json::Value& value);

}  // namespace corvane::invocation::targets
