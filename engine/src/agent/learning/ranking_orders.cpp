/*
 * Sorts planning candidates in place and computes the numbers two of the orders rest on. The three
 * rank functions differ only in the comparison they hand to one shared merge sort, which keeps the
 * caller's order for ties. For cells, a request is first cut into words, each cell is scored by
 * how many of them its text contains, and the caller's filled-in `CellRelevance` entries are then
 * ranked. No state is kept between calls.
 */
#include "agent/learning/ranking_orders.h"

#include <cmath>

#include "core/unicode_text.h"

namespace corvane::agent::learning {
namespace {

constexpr std::size_t kMinRequestWordBytes = 3;

// A stable merge sort that trusts nothing of `before` beyond being callable: every index
// stays in bounds and every element lands exactly once, even for an order that is not
// transitive. For a strict weak order it gives the standard stable result.
template <typename T, typename Before>
void stable_rank(std::vector<T>& items, Before before) {
  std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  // Each pass merges neighbouring sorted runs of `width` elements into runs twice as long. Five
  // elements take passes of width 1, 2 and 4.
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t left = 0; left < n; left += 2 * width) {
      // Clamping handles the short tail: with 5 elements and width 2, the block at 4 gets `mid`
      // and `right` of 5, so its lone element is just carried over.
      std::size_t mid = std::min(left + width, n);
      std::size_t right = std::min(left + 2 * width, n);
      std::size_t i = left;
      std::size_t j = mid;
      while (i < mid && j < right) {
        // Take from the right run only when it strictly comes first: ties keep their order.
        if (before(items[j], items[i])) {
          buffer.push_back(std::move(items[j++]));
        } else {
          buffer.push_back(std::move(items[i++]));
        }
      }
      while (i < mid) buffer.push_back(std::move(items[i++]));
      while (j < right) buffer.push_back(std::move(items[j++]));
    }
    // The merged pass becomes the input of the next one. The moved-from elements end up in
    // `buffer` and are cleared before it is filled again.
    items.swap(buffer);
  }
}

std::uint8_t stage_rank(memory::PatternStage stage) {
  auto code = static_cast<std::uint8_t>(stage);
  // A code outside the table ranks last, level with suppressed, instead of reading past the end of
  // the array.
  return code < 4 ? kStageRank[code] : 3;
}

}  // namespace

float cooccurrence_ratio(const memory::BehaviorPattern& pattern) {
  // Without this, 0 / 0 would give NaN, which compares false with everything and would upset the
  // pattern order.
  if (pattern.trigger_count == 0) return 0.0f;
  return static_cast<float>(pattern.cooccurrence_count) / static_cast<float>(pattern.trigger_count);
}

void rank_playbook_candidates(std::vector<PlaybookCandidate>& candidates) {
  stable_rank(candidates, [](const PlaybookCandidate& a, const PlaybookCandidate& b) {
    // Equal scores and NaN scores both fall through to the success rate. With a NaN on either
    // side, `a.score > b.score` would be false both ways and the rate would go unused.
    bool comparable = !std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score;
    if (comparable) return a.score > b.score;
    return memory::playbook_success_rate(a.playbook.success_count, a.playbook.failure_count) >
           memory::playbook_success_rate(b.playbook.success_count, b.playbook.failure_count);
  });
}

void rank_pattern_candidates(std::vector<PatternCandidate>& candidates) {
  stable_rank(candidates, [](const PatternCandidate& a, const PatternCandidate& b) {
    std::uint8_t rank_a = stage_rank(a.pattern.stage);
    std::uint8_t rank_b = stage_rank(b.pattern.stage);
    // The ratio decides only within one stage: an active pattern at 0.1 still precedes a proposed
    // one at 0.9.
    if (rank_a != rank_b) return rank_a < rank_b;
    return cooccurrence_ratio(a.pattern) > cooccurrence_ratio(b.pattern);
  });
}

void rank_cells_by_request(std::vector<CellRelevance>& cells) {
  stable_rank(cells, [](const CellRelevance& a, const CellRelevance& b) {
    if (a.relevance != b.relevance) return a.relevance > b.relevance;
    // Restores listing order among equally relevant cells, whatever order the caller passed them
    // in.
    return a.position < b.position;
  });
}

std::vector<std::string> request_words(std::string_view request) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // The limit is in UTF-8 bytes, not characters: "ui" is dropped, while two letters of two bytes
    // each are kept.
    if (word.size() >= kMinRequestWordBytes) words.push_back(word);
    word.clear();
  };
  for (char32_t c : collect_chars(to_lower_unicode(request))) {
    if (is_alphanumeric(c)) {
      append_utf8(word, c);
    } else {
      flush();
    }
  }
  // Text that ends in a letter or digit has no separator after its last word, so that word is
  // flushed here. "Fix the UI" yields "fix" and "the".
  flush();
  return words;
}

std::uint64_t cell_relevance(const cells::CellDef& cell, const std::vector<std::string>& words) {
  std::string tools;
  for (const auto& tool : cell.tools) {
    if (!tools.empty()) tools += ' ';
    tools += tool.name + " " + tool.description;
  }
  // The spaces between fields stop a word from matching across two of them, since words from
  // `request_words` contain no space.
  return text_relevance(cell.id + " " + cell.name + " " + tools, words);
}

std::uint64_t text_relevance(std::string_view text, const std::vector<std::string>& words) {
  const std::string lowered = to_lower_unicode(text);
  std::uint64_t count = 0;
  // Only the text is lower-cased, so the words must be lower-case already. A match may lie inside
  // a longer word: "fix" counts in "prefix", and counts twice if it is listed twice.
  for (const auto& word : words) count += lowered.find(word) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace corvane::agent::learning
