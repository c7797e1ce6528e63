#include "attachments/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

#include "attachments/extracted_text.h"
#include "core/unicode_text.h"

namespace corvane::attachments {

namespace {

// The library's own error chatter would otherwise go to standard error, where only status
// lines belong; a damaged document is reported through the result instead.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

ExtractResult extract_pdf_text(std::string_view bytes) {
  silence_poppler();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return extract_failure("pdf: the document is too large");
  // The document reads `bytes` in place; it is destroyed before this function returns.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return extract_failure("pdf: the document could not be read");
  if (document->is_locked()) return extract_failure("pdf: the document is locked by a password");

  std::string text;
  size_t chars = 0;
  const int pages = document->pages();
  for (int index = 0; index < pages && chars <= kMaxExtractedChars; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    const std::string_view piece(utf8.data(), utf8.size());
    text.append(piece);
    chars += count_chars(piece);
  }
  return text;
}

}  // namespace corvane::attachments
