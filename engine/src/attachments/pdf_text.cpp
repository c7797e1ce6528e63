#include "attachments/pdf_text.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "attachments/extracted_text.h"
#include "attachments/pdf_reader_abi.h"
#include "core/unicode_text.h"

// Defined by the source that the build generates from the built PDF reader module.
namespace corvane::attachments::embedded_pdf_reader {
extern const std::size_t kEmbeddedFileCount;
extern const unsigned char* const kEmbeddedFileBytes[];
extern const std::size_t kEmbeddedFileSizes[];
}  // namespace corvane::attachments::embedded_pdf_reader

namespace corvane::attachments {

namespace {

struct PdfReader {
  corvane_pdf_read_pages_fn read_pages = nullptr;
  std::string failure;  // why the module could not be opened, when `read_pages` is null
};

// Writes the module's bytes to an anonymous in-memory file and opens it from there, so the
// executable needs no file beside it and a copied or updated executable carries its own.
PdfReader open_pdf_reader() {
  namespace embedded = embedded_pdf_reader;
  if (embedded::kEmbeddedFileCount != 1) return {nullptr, "the executable carries no PDF reader"};
  int fd = memfd_create("corvane-pdf-reader", MFD_CLOEXEC);
  if (fd < 0) return {nullptr, fmt::format("memfd_create: {}", std::strerror(errno))};
  const auto* bytes = embedded::kEmbeddedFileBytes[0];
  std::size_t left = embedded::kEmbeddedFileSizes[0];
  while (left > 0) {
    ssize_t wrote = write(fd, bytes, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      std::string why = std::strerror(errno);
      close(fd);
      return {nullptr, fmt::format("writing the module: {}", why)};
    }
    bytes += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // Mapped once opened, so the descriptor can go; the library stays for the process's life.
  void* library = dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (!library) return {nullptr, dlerror()};
  auto read_pages = reinterpret_cast<corvane_pdf_read_pages_fn>(dlsym(library, kPdfReadPagesSymbol));
  if (!read_pages) return {nullptr, fmt::format("the module has no {}", kPdfReadPagesSymbol)};
  return {read_pages, {}};
}

const PdfReader& pdf_reader() {
  static std::once_flag once;
  static PdfReader reader;
  std::call_once(once, [] { reader = open_pdf_reader(); });
  return reader;
}

struct PageSink {
  std::string text;
  std::size_t chars = 0;
};

int append_page(void* context, const char* utf8, std::size_t size) {
  auto& sink = *static_cast<PageSink*>(context);
  if (!sink.text.empty() && !sink.text.ends_with('\n')) sink.text += '\n';
  const std::string_view piece(utf8, size);
  sink.text.append(piece);
  sink.chars += count_chars(piece);
  return sink.chars <= kMaxExtractedChars ? 1 : 0;
}

}  // namespace

ExtractResult extract_pdf_text(std::string_view bytes) {
  const PdfReader& reader = pdf_reader();
  if (!reader.read_pages) return extract_failure("pdf: the PDF reader could not be opened: " + reader.failure);
  PageSink sink;
  if (const char* fault = reader.read_pages(bytes.data(), bytes.size(), &sink, append_page)) {
    return extract_failure(std::string("pdf: ") + fault);
  }
  return std::move(sink.text);
}

}  // namespace corvane::attachments
