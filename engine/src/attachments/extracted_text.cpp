#include "attachments/extracted_text.h"

#include "core/unicode_text.h"

namespace corvane::attachments {

std::string truncate_extracted_text(std::string text) {
  const std::string_view kept = take_chars(text, kMaxExtractedChars);
  if (kept.size() == text.size()) return text;
  text.resize(kept.size());
  text += "\n\xE2\x80\xA6[truncated]";
  return text;
}

}  // namespace corvane::attachments
