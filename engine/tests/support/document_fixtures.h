#pragma once
// Tiny documents made at test time, never committed as binaries: ZIP archives (the DOCX
// container) and single-font PDFs written byte by byte, and a deflated archive written by
// Debian's python3 zipfile.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct ZipMember {
  std::string name;
  std::string content;
};

// The bytes of a ZIP archive holding `members` stored (not compressed), in order.
std::string make_zip(const std::vector<ZipMember>& members);

// A DOCX holding `document_xml` as word/document.xml (plus the usual content-types part).
std::string make_docx(const std::string& document_xml);

// A ZIP whose one deflated member `name` inflates to `size` zero bytes: a small archive with
// a large member. Fails the test when python3 cannot write it.
std::string make_deflated_zeros_zip(const std::string& name, std::size_t size);

// A PDF with one page per text, drawn in small Helvetica on a large page, one text line per
// line of the text; texts must not hold "(", ")" or "\".
std::string make_pdf(const std::vector<std::string>& page_texts);

// "data:{media_type};base64,{bytes in base64}".
std::string base64_data_url(const std::string& media_type, const std::string& bytes);

}  // namespace corvane::testing
