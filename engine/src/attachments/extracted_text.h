#pragma once
// The cap on a document's text before it goes into a prompt.

#include <cstddef>
#include <string>

namespace corvane::attachments {

inline constexpr std::size_t kMaxExtractedChars = 250'000;

// Texts of at most `kMaxExtractedChars` characters (Unicode scalar values) come back as they
// are; longer ones are cut there and end with "\n…[truncated]".
std::string truncate_extracted_text(std::string text);

}  // namespace corvane::attachments
