#pragma once
// Research hits as numbered sources for a prompt: one block per hit with its number, label,
// address and excerpt, so a model can cite "[n]". Pure; safe from any thread.

#include <string>
#include <vector>

#include "research/search_hit.h"

namespace corvane::research {

// The longest excerpt of a hit's text shown, in characters.
inline constexpr std::size_t kSourceExcerptChars = 700;

// "[{n}] {label} — {url}\n{excerpt}\n\n" per hit, n from 1; the label is the title, or the url
// when the title is empty; the excerpt is the text, cut to 700 characters with "…" when
// longer. Empty for no hits.
std::string render_numbered_sources(const std::vector<research::SearchHit>& hits);

}  // namespace corvane::research
