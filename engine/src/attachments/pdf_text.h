#pragma once
// The plain text of a PDF document, page after page in reading order. Safe from any thread:
// each call opens its own document.

#include <string_view>

#include "attachments/extract_result.h"

namespace corvane::attachments {

// Failures read "pdf: {fault}" (a document that cannot be read, or one locked by a password).
// Pages stop being read once the text is past the prompt cap (`kMaxExtractedChars`), so a
// document that expands to vast text costs no more than what the prompt can take; the caller
// still caps the result with `truncate_extracted_text`.
ExtractResult extract_pdf_text(std::string_view bytes);

}  // namespace corvane::attachments
