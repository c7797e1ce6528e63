// The PDF reader module: poppler behind one C function, built as a shared library that the
// engine embeds and opens on first use (see attachments/pdf_reader_abi.h).

#include <climits>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "attachments/pdf_reader_abi.h"

extern "C" __attribute__((visibility("default"))) const char* corvane_pdf_read_pages_v1(
    const char* bytes, size_t size, void* context, corvane_pdf_page_fn page) {
  // The library's own error chatter would otherwise go to standard error, where only status
  // lines belong; a damaged document is reported through the result instead. Setting it again
  // on every call is harmless and needs no lock of our own.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  if (size > static_cast<size_t>(INT_MAX)) return "the document is too large";
  // The document reads `bytes` in place; it is destroyed before this function returns.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes, static_cast<int>(size)));
  if (!document) return "the document could not be read";
  if (document->is_locked()) return "the document is locked by a password";
  const int pages = document->pages();
  for (int index = 0; index < pages; ++index) {
    std::unique_ptr<poppler::page> one(document->create_page(index));
    if (!one) continue;
    const poppler::byte_array utf8 = one->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (!page(context, utf8.data(), utf8.size())) break;
  }
  return nullptr;
}
