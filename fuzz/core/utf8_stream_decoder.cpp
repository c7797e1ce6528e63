// The UTF-8 stream decoder fed in random splits: the first byte chooses the piece sizes, and
// the text must equal the whole-input lossy decoding however the stream was cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8_stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  corvane::Utf8StreamDecoder decoder;
  std::string text;
  std::size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = 1 + (seed >> 16) % 7;
    text += decoder.push(bytes.substr(at, piece));
    at += piece;
  }
  text += decoder.finish();
  if (text != corvane::decode_utf8_lossy(bytes)) std::abort();
  return 0;
}
