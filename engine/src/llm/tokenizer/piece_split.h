#pragma once
// Cutting one piece of text at the places a pattern or a character class matches, with the
// format's five behaviours for what becomes of the matched parts.

#include <functional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "llm/tokenizer/onig_regex.h"
#include "llm/tokenizer/pre_tokenizer.h"

namespace corvane::llm::tokenizer {

enum class SplitBehavior {
  Removed,             // matches dropped
  Isolated,            // matches become pieces of their own
  MergedWithPrevious,  // a match joins the piece before it
  MergedWithNext,      // a match joins the piece after it
  Contiguous,          // adjacent matches form one piece
};

// "Removed", "Isolated", … as written in the file.
Result<SplitBehavior> split_behavior_from_name(std::string_view name);

// A byte range of a piece and whether it is a match.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_match = false;
};

// The spans covering `length` bytes around the given matches, flags flipped when `invert`.
std::vector<Span> spans_of_matches(const std::vector<RegexMatch>& matches, std::size_t length, bool invert);
// One match span per character `is_match` accepts.
std::vector<Span> spans_of_chars(std::string_view text, const std::function<bool(char32_t)>& is_match);

// The sub-pieces of `piece` under `behavior`, empty ones dropped, appended to `out`. Only the
// first sub-piece keeps the piece's `at_text_start`.
void split_piece(const Piece& piece, const std::vector<Span>& spans, SplitBehavior behavior, std::vector<Piece>& out);

}  // namespace corvane::llm::tokenizer
