#include "roles/system_prompt_block.h"

#include "core/unicode_text.h"

namespace corvane::roles {

std::string extract_system_prompt_block(std::string_view document) {
  const auto begin = document.find(kSystemPromptBegin);
  if (begin == std::string_view::npos) return std::string(trim_unicode(document));
  std::string_view block = document.substr(begin + kSystemPromptBegin.size());
  if (const auto end = block.find(kSystemPromptEnd); end != std::string_view::npos) block = block.substr(0, end);
  return std::string(trim_unicode(block));
}

}  // namespace corvane::roles
