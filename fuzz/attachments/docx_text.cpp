// DOCX text: the input is both the raw file (any bytes as a zip) and, wrapped into a zip built
// in memory as "word/document.xml", the document XML.
#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "attachments/docx_text.h"

namespace {

// Builds a one-member zip in memory with libzip and returns its bytes, or an empty string if the
// buffer source cannot be created.
std::string zip_with_document(std::string_view xml) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  std::string bytes;
  if (buffer == nullptr) return bytes;
  // The archive takes over one reference and drops it on closing; this extra one keeps the buffer
  // readable afterwards.
  zip_source_keep(buffer);
  if (zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error)) {
    // With a last argument of 0 libzip neither copies nor frees the XML, so the view must stay
    // valid until zip_close has written it.
    zip_source_t* member = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    if (member != nullptr && zip_file_add(archive, "word/document.xml", member, ZIP_FL_OVERWRITE) < 0) {
      // zip_file_add owns the member only on success.
      zip_source_free(member);
    }
    // A failed zip_close leaves the archive open, so it must be discarded.
    if (zip_close(archive) != 0) zip_discard(archive);
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
      bytes.resize(stat.size);
      zip_int64_t got = zip_source_read(buffer, bytes.data(), stat.size);
      bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      zip_source_close(buffer);
    }
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)corvane::attachments::extract_docx_text(bytes);
  (void)corvane::attachments::extract_docx_text(zip_with_document(bytes));
  (void)corvane::attachments::docx_xml_text(bytes);
  return 0;
}
