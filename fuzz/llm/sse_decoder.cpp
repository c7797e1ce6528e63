// The server-sent-event decoder of cloud streams, fed in random splits, and the chunk record
// reader on its own.
#include <cstdint>
#include <string_view>

#include "llm/cloud/sse_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  corvane::llm::cloud::SseChunkDecoder decoder;
  std::size_t at = 0;
  while (at < body.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = 1 + (seed >> 16) % 64;
    (void)decoder.feed(body.substr(at, piece));
    at += piece;
  }
  (void)corvane::llm::cloud::parse_completion_chunk(body);
  return 0;
}
