#include "core/json_string.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"

namespace corvane::json {
namespace {

bool needs_json_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The index of the first byte from `from` on that a JSON string escapes (a quote, a backslash,
// a control character), or `text.size()`. Most text needs no escape, and a prompt's text runs
// to tens of kilobytes, so plain bytes are passed over sixteen (or eight) at once.
std::size_t next_json_escape(std::string_view text, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  while (i + 16 <= text.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A byte up to 0x1f is left at 0x1f by the unsigned maximum with it.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    if (const int found = _mm_movemask_epi8(_mm_or_si128(control, special))) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
    i += 16;
  }
#endif
  while (i + 8 <= text.size()) {
    const std::uint64_t word = load_byte_word(text.data() + i);
    if (word_has_byte_below(word, 0x20) || word_has_byte(word, '"') || word_has_byte(word, '\\')) break;
    i += 8;
  }
  while (i < text.size() && !needs_json_escape(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = next_json_escape(text, 0); i < text.size(); i = next_json_escape(text, i + 1)) {
    auto c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace corvane::json
