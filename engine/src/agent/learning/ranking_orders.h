#pragma once
// The three orders in which planning lists its candidates: learned playbooks (by similarity,
// then success rate), behaviour patterns (active before proposed before observed before
// suppressed, then co-occurrence ratio) and, among many cells, the cells most relevant to the
// request (by relevance count, then listing position). Each sort is stable: candidates that
// compare equal keep the caller's order. A NaN similarity compares equal to every score, so
// the order may not be transitive; the sort stays well defined and bounded anyway. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cells/cell_def.h"
#include "memory/behavior_pattern.h"
#include "memory/playbook.h"

namespace corvane::agent::learning {

struct PlaybookCandidate {
  memory::Playbook playbook;
  float score = 0;  // similarity to the request
};

struct PatternCandidate {
  memory::BehaviorPattern pattern;
  float similarity = 0;  // not read by the order
  bool is_active = false;  // not read by the order
};

struct CellRelevance {
  std::uint64_t relevance = 0;
  std::uint64_t position = 0;  // in the listed cells
  const cells::CellDef* cell = nullptr;
};

// Rank by stage code (observed 0, proposed 1, active 2, suppressed 3): active 0, proposed 1,
// observed 2, suppressed 3.
inline constexpr std::uint8_t kStageRank[4] = {2, 1, 0, 3};

// cooccurrence / trigger in 32-bit floating point; 0 when the trigger count is 0.
float cooccurrence_ratio(const memory::BehaviorPattern& pattern);

void rank_playbook_candidates(std::vector<PlaybookCandidate>& candidates);
void rank_pattern_candidates(std::vector<PatternCandidate>& candidates);
void rank_cells_by_request(std::vector<CellRelevance>& cells);

// The request's words for cell relevance: maximal runs of letters and digits of the
// lower-cased text, kept when at least 3 bytes long, repeats kept.
std::vector<std::string> request_words(std::string_view request);
// How many of the words (each occurrence once) occur as substrings of `text`, lower-cased.
std::uint64_t text_relevance(std::string_view text, const std::vector<std::string>& words);
// `text_relevance` of the cell's text "{id} {name} {tool name} {tool description} …".
std::uint64_t cell_relevance(const cells::CellDef& cell, const std::vector<std::string>& words);

}  // namespace corvane::agent::learning
