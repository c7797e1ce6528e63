/*
 * Decodes operation payloads from JSON into typed records. A decoder fills a local record that
 * starts at its defaults, gives `read_struct` a list of fields whose readers write into that
 * record, and returns it only if the whole read succeeds. The research payload nests the engine
 * options, which have a decoder of their own and whose errors gain the outer "opts" field.
 */
#include "research/search_payload.h"

#include <limits>

#include "core/record_fields.h"
#include "invocation/targets/record_struct.h"

namespace corvane::research {

using invocation::targets::StructField;
using invocation::targets::read_struct;
using invocation::targets::string_field;
namespace {

// Builds an optional field that takes any value up to the largest 64-bit unsigned number. The
// reader holds a view of `key` and a reference to `out`, so both must outlive the `read_struct`
// call; the callers here pass string literals and members of a local record.
StructField unsigned_of(std::string_view key, std::uint64_t& out) {
  return {key, false, [key, &out](const json::Value& value) -> Result<void> {
            auto number = json::read_unsigned(value, key, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!number) return fail(number.error());
            out = *number;
            return {};
          }};
}

}  // namespace

Result<FetchPayload> decode_fetch_payload(const json::Value& payload) {
  FetchPayload out;
  auto read = read_struct(payload, "FetchPayload", {string_field("url", true, out.url)});
  if (!read) return fail(read.error());
  return out;
}

Result<GroundPayload> decode_ground_payload(const json::Value& payload) {
  GroundPayload out;
  auto read = read_struct(payload, "GroundPayload", {string_field("query", true, out.query), unsigned_of("k", out.k)});
  if (!read) return fail(read.error());
  return out;
}

Result<EngineOpts> decode_engine_opts(const json::Value& value) {
  EngineOpts out;
  auto read = read_struct(
      value, "EngineOpts",
      {unsigned_of("maxSeeds", out.max_seeds), unsigned_of("maxPages", out.max_pages), unsigned_of("topK", out.top_k),
       {"minScore", false,
        [&out](const json::Value& score) -> Result<void> {
          if (!score.is_number()) return fail(json::in_field(json::invalid_type(score, "f32"), "minScore"));
          out.min_score = static_cast<float>(score.get<double>());
          return {};
        }},
       {"freshnessDays", false,
        [&out](const json::Value& days) -> Result<void> {
          // Read as signed, unlike the counts above, which go through `unsigned_of`.
          auto number = json::read_signed(days, "freshnessDays");
          if (!number) return fail(number.error());
          out.freshness_days = *number;
          return {};
        }},
       {"synthesize", false, [&out](const json::Value& flag) -> Result<void> {
          if (!flag.is_boolean()) return fail(json::in_field(json::invalid_type(flag, "a boolean"), "synthesize"));
          out.synthesize = flag.get<bool>();
          return {};
        }}});
  if (!read) return fail(read.error());
  return out;
}

Result<ResearchPayload> decode_research_payload(const json::Value& payload) {
  ResearchPayload out;
  auto read = read_struct(payload, "ResearchPayload",
                          {string_field("query", true, out.query), {"opts", false, [&out](const json::Value& opts) -> Result<void> {
                             // Decoded into a separate value first, so `out.opts` is replaced only
                             // when all the options were read, and keeps its defaults when "opts"
                             // is absent.
                             auto decoded = decode_engine_opts(opts);
                             if (!decoded) return fail(json::in_field(decoded.error(), "opts"));
                             out.opts = *decoded;
                             return {};
                           }}});
  if (!read) return fail(read.error());
  return out;
}

}  // namespace corvane::research
