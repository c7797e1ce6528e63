#pragma once
// The two shared records of web research: `SearchHit`, one ranked hit of a research query,
// and `Citation`, the short reference to a source that the research store keeps and callers
// show. Both read strictly from JSON (object or array form) and write objects with their keys
// in declaration order. Plain values; pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::research {

struct SearchHit {
  std::string url;
  std::string title;
  std::string source;      // the id of the seed whose crawl indexed the page
  std::string text;        // the matching chunk
  float score = 0;         // cosine similarity to the query
  std::string fetched_at;  // RFC 3339; empty when unknown

  bool operator==(const SearchHit&) const = default;
};

struct Citation {
  std::string url;
  std::string title;
  std::string fetched_at;

  bool operator==(const Citation&) const = default;
};

// {"url", "title", "source", "text", "score", "fetchedAt"}.
json::Ordered search_hit_to_json(const SearchHit& hit);
// "url", "title", "source", "text" and "score" required, "fetchedAt" optional; or an array of
// the six values ("... expected struct SearchHit with 6 elements" when short).
Result<SearchHit> read_search_hit(const json::Value& value);
// Every element read with `read_search_hit`; the first failure names the element's index.
Result<std::vector<SearchHit>> read_search_hits(const json::Value& array);

// {"url", "title", "fetchedAt"}.
json::Ordered citation_to_json(const Citation& citation);
// A JSON array of citation objects, each with all three keys.
json::Ordered citations_to_json_value(const std::vector<Citation>& citations);
// "url" required, the other two empty when absent; or an array of the three values.
Result<Citation> read_citation(const json::Value& value);
Result<std::vector<Citation>> read_citations(const json::Value& array);
// A stored citation list as JSON text, read all or nothing: text that is not JSON, or any
// element that is not a citation, is an error.
Result<std::vector<Citation>> parse_citations_json(std::string_view text);

}  // namespace corvane::research
