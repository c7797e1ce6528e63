#pragma once
// The payload records of the search target's operations, read strictly from the invocation's
// JSON (object or array form, unlisted keys ignored, absent optional fields at their
// defaults). Pure.

#include <cstdint>
#include <string>

#include "research/research_front.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::research {

struct FetchPayload {
  std::string url;
};

// Operations "ground" and "code.search".
struct GroundPayload {
  std::string query;
  std::uint64_t k = 6;
};

struct ResearchPayload {
  std::string query;
  EngineOpts opts;
};

Result<FetchPayload> decode_fetch_payload(const json::Value& payload);
Result<GroundPayload> decode_ground_payload(const json::Value& payload);
Result<ResearchPayload> decode_research_payload(const json::Value& payload);
// "maxSeeds", "maxPages", "topK" (unsigned), "minScore" (any number, narrowed to 32 bits),
// "freshnessDays" (signed), "synthesize" (boolean).
Result<EngineOpts> decode_engine_opts(const json::Value& value);

}  // namespace corvane::research
