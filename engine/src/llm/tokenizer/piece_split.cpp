/*
 * Turns matches into spans that cover a piece from end to end, then merges or drops those spans to
 * cut it into sub-pieces. Callers first build the spans, from regex matches or character by
 * character, and hand them to split_piece, which applies the behaviour through merge_spans and
 * copies the remaining ranges out. Spans must be in text order, since merging joins neighbours by
 * moving one end.
 */
#include "llm/tokenizer/piece_split.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/utf8.h>

namespace corvane::llm::tokenizer {

Result<SplitBehavior> split_behavior_from_name(std::string_view name) {
  if (name == "Removed") return SplitBehavior::Removed;
  if (name == "Isolated") return SplitBehavior::Isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (name == "Contiguous") return SplitBehavior::Contiguous;
  return fail(EngineError::serialization(fmt::format("unknown split behavior `{}`", name)));
}

// Needs matches that are sorted, non-overlapping and within length, as OnigRegex::find_all returns
// them. With length 7 and one match [2,3) the result is [0,2), [2,3), [3,7), with the middle span
// flagged, or the outer two when inverted.
std::vector<Span> spans_of_matches(const std::vector<RegexMatch>& matches, std::size_t length, bool invert) {
  std::vector<Span> spans;
  std::size_t at = 0;
  for (const RegexMatch& match : matches) {
    if (match.start > at) spans.push_back({at, match.start, invert});
    spans.push_back({match.start, match.end, !invert});
    at = match.end;
  }
  if (at < length) spans.push_back({at, length, invert});
  return spans;
}

std::vector<Span> spans_of_chars(std::string_view text, const std::function<bool(char32_t)>& is_match) {
  std::vector<Span> spans;
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  std::size_t gap_start = 0;
  while (i < length) {
    const auto start = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // U8_NEXT has already moved i past the character; it sets c negative for ill-formed bytes,
    // which then stay in the surrounding gap.
    if (c >= 0 && is_match(static_cast<char32_t>(c))) {
      if (start > gap_start) spans.push_back({gap_start, start, false});
      spans.push_back({start, static_cast<std::size_t>(i), true});
      gap_start = static_cast<std::size_t>(i);
    }
  }
  if (text.size() > gap_start) spans.push_back({gap_start, text.size(), false});
  return spans;
}

namespace {

// The ranges each behaviour keeps, before empty ones are dropped.
std::vector<Span> merge_spans(const std::vector<Span>& spans, SplitBehavior behavior) {
  std::vector<Span> kept;
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const Span& span : spans) {
        if (!span.is_match) kept.push_back(span);
      }
      break;
    case SplitBehavior::Isolated:
      kept = spans;
      break;
    case SplitBehavior::MergedWithPrevious:
      for (const Span& span : spans) {
        // Only the first match of a run joins the piece before it: cutting "a--b" at single
        // hyphens gives "a-", "-", "b".
        if (span.is_match && !previous_match && !kept.empty()) {
          kept.back().end = span.end;
        } else {
          kept.push_back(span);
        }
        previous_match = span.is_match;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // Walking backwards makes the following piece kept.back(), so "a--b" gives "a", "-", "-b"
      // once the order is restored.
      for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (it->is_match && !previous_match && !kept.empty()) {
          kept.back().start = it->start;
        } else {
          kept.push_back(*it);
        }
        previous_match = it->is_match;
      }
      std::reverse(kept.begin(), kept.end());
      break;
    case SplitBehavior::Contiguous:
      for (const Span& span : spans) {
        // Joins neighbours with equal flags, so "a--b" gives "a", "--", "b". The emptiness test
        // covers a first span that is not a match and so equals the initial false.
        if (span.is_match == previous_match && !kept.empty()) {
          kept.back().end = span.end;
        } else {
          kept.push_back(span);
        }
        previous_match = span.is_match;
      }
      break;
  }
  return kept;
}

}  // namespace

void split_piece(const Piece& piece, const std::vector<Span>& spans, SplitBehavior behavior, std::vector<Piece>& out) {
  bool first = true;
  for (const Span& span : merge_spans(spans, behavior)) {
    if (span.end <= span.start) continue;
    // A sub-piece counts as the text start only if it begins at byte 0: removing the space from "
    // Hi" leaves "Hi" at byte 1, without the flag.
    out.push_back({piece.text.substr(span.start, span.end - span.start), piece.at_text_start && first && span.start == 0});
    first = false;
  }
}

}  // namespace corvane::llm::tokenizer
