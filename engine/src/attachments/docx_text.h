#pragma once
// The plain text of a Word (DOCX) document: the character data of its main part, one line
// break after every paragraph. Pure function of the bytes; safe from any thread.

#include <cstddef>
#include <string_view>

#include "attachments/extract_result.h"

namespace corvane::attachments {

// A document.xml larger than this is refused, so a small archive that inflates to gigabytes
// cannot exhaust memory. Far beyond any document whose text fits the prompt cap.
inline constexpr std::size_t kMaxDocumentXmlBytes = 64u * 1024 * 1024;

// Failures: "zip open: {}", "missing word/document.xml: {}", "read document.xml: {}" with
// the archive reader's or the UTF-8 check's description; a document.xml over
// `max_member_bytes` fails with "read document.xml: member is larger than {} bytes". XML that
// breaks off is no failure: the text up to the break is the result. Not trimmed and not capped.
ExtractResult extract_docx_text(std::string_view bytes, std::size_t max_member_bytes = kMaxDocumentXmlBytes);

// The text scan on its own: character data with entity references resolved (a piece holding
// one that cannot be resolved is left out whole), "\n" after each element whose local name
// is "p", stopping quietly at the first malformed construct.
std::string docx_xml_text(std::string_view xml);

}  // namespace corvane::attachments
