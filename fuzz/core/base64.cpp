// Strict base64 in both alphabets: whatever decodes must encode back to the same text, since
// one byte string has exactly one accepted text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto alphabet : {corvane::Base64Alphabet::Standard, corvane::Base64Alphabet::UrlSafeNoPad}) {
    if (auto bytes = corvane::base64_decode(text, alphabet)) {
      if (corvane::base64_encode(*bytes, alphabet) != text) std::abort();
    }
  }
  return 0;
}
