#pragma once
// The `rank` tool: the text files of the working directory scored against free text with
// Okapi BM25 (k1 = 1.5, b = 0.75), best first. Each call keeps its state to itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/action_outcome.h"

namespace corvane::tools::daemon_side {

// What one call holds at most: documents, and terms of each document.
inline constexpr size_t kRankMaxDocuments = 2000;
inline constexpr size_t kRankMaxTerms = 4000;

// The terms of a text in order, repetitions kept: maximal runs of alphanumeric characters
// (Unicode Alphabetic, or Nd, Nl, No) and "_"; runs shorter than two bytes dropped; ASCII
// letters lowered, every other character kept as it is. "Parse_JSON x86 don't" gives
// "parse_json", "x86", "don".
std::vector<std::string> tokenize_terms(std::string_view text);

// One candidate file: its shown path and its first `kRankMaxTerms` terms in file order, each
// term held as its number in the call's vocabulary.
struct RankDocument {
  std::string path;
  std::vector<std::uint32_t> terms;
};

// The `rank` tool. Parameters: "query" (else "pattern"), "max" (default 10). Answers one line
// "{path}  ({score:.2})" per file that holds a query term, by score and then path, cut to
// 6,000 characters; or "rank needs a \"query\" (free text to rank files by relevance).",
// "rank: the query had no searchable terms.", "rank: no readable text files in the
// workspace." or "no files rank for: {query}". Files that cannot be read as UTF-8 text within
// the read ceiling (64 MiB) are passed over.
// `rank_tool_outcome` says too whether it failed (a missing query or one without terms); an
// empty workspace or no ranked file is an answer, not a failure.
ActionOutcome rank_tool_outcome(std::string_view working_directory, const json::Value& params);
std::string rank_tool(std::string_view working_directory, const json::Value& params);

}  // namespace corvane::tools::daemon_side
