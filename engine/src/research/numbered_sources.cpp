/*
 * Joins search hits into one prompt text in the order given, numbering them as it goes, so that a
 * cited [n] means hits[n - 1].
 */
#include "research/numbered_sources.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::research {

std::string render_numbered_sources(const std::vector<research::SearchHit>& hits) {
  std::string out;
  std::size_t n = 0;
  for (const auto& hit : hits) {
    const std::string& label = hit.title.empty() ? hit.url : hit.title;
    out += fmt::format("[{}] {} — {}\n{}\n\n", ++n, label, hit.url, truncate_chars(hit.text, kSourceExcerptChars));
  }
  return out;
}

}  // namespace corvane::research
