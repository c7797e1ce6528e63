#pragma once
// Guards for text that came from neither the user nor the engine (tool results, served tool
// names and descriptions, planner inventory items, role and skill texts) before it is placed
// into a prompt between "[BEGIN UNTRUSTED" … "[END UNTRUSTED" fences. Pure functions, safe
// from any thread; each caller picks its own length limit and decides what a refusal means.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::text_guard {

inline constexpr std::string_view kBeginUntrusted = "[BEGIN UNTRUSTED";
inline constexpr std::string_view kEndUntrusted = "[END UNTRUSTED";

// The first instruction-override phrase, in the table's order, that occurs anywhere in the
// text after ASCII lower-casing (no word boundaries); none when there is none. Fence markers
// in any letter case count as such phrases.
std::optional<std::string> find_override_phrase(std::string_view text);

// The text with upper-case fence markers turned harmless ("[" becomes "("); nothing else,
// and no other letter case, is touched.
std::string defang_untrusted_markers(std::string_view text);

// The text ready to be fenced, or none when it carries an override phrase or is longer than
// `max_chars` characters (code points, not bytes). Never shortened: too long means left out.
std::optional<std::string> sanitize_untrusted_text(std::string_view text, size_t max_chars);

}  // namespace corvane::text_guard
