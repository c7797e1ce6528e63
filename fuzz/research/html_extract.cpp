// A fetched page's body as any site may send it, extracted against a fixed page URL, then cut
// into chunks as the research engine does.
#include <cstdint>
#include <string_view>

#include "research/html_extract.h"
#include "research/text_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto page = corvane::research::extract_page(html, "https://docs.example/guide/page.html");
  (void)corvane::research::chunk_text(page.text, {});
  return 0;
}
