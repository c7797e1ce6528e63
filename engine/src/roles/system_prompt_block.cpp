#include "roles/system_prompt_block.h"

#include "core/unicode_text.h"

namespace corvane::roles {

namespace {

// `block` ends just before the end marker. When the marker's line holds nothing before it but
// "#" and blanks (the marker is a heading line), the block ends at that line's line feed:
// otherwise every block would end with a stray "#" that reaches the model.
std::string_view drop_marker_line_prefix(std::string_view block) {
  const auto line_feed = block.rfind('\n');
  if (line_feed == std::string_view::npos) return block;
  const std::string_view prefix = block.substr(line_feed + 1);
  if (prefix.find_first_not_of("# \t") != std::string_view::npos) return block;
  return block.substr(0, line_feed);
}

}  // namespace

std::string_view extract_system_prompt_block(std::string_view document) {
  const auto begin = document.find(kSystemPromptBegin);
  if (begin == std::string_view::npos) return trim_unicode(document);
  std::string_view block = document.substr(begin + kSystemPromptBegin.size());
  if (const auto end = block.find(kSystemPromptEnd); end != std::string_view::npos) {
    block = drop_marker_line_prefix(block.substr(0, end));
  }
  return trim_unicode(block);
}

}  // namespace corvane::roles
