#include "core/utf8_repair.h"

#include <unicode/utf8.h>

#include <fmt/format.h>

namespace corvane {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // ICU advances past the maximal invalid subpart, the same unit that the WHATWG decoder
    // replaces with one U+FFFD.
    U8_NEXT(bytes.data(), i, length, c);
    if (c < 0) {
      out += kReplacement;
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

std::optional<std::size_t> first_invalid_utf8_offset(std::string_view bytes) {
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes.data(), i, length, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return std::nullopt;
}

std::optional<std::string> utf8_fault_description(std::string_view bytes) {
  const auto offset = first_invalid_utf8_offset(bytes);
  if (!offset) return std::nullopt;
  return fmt::format("invalid utf-8 sequence at byte offset {}", *offset);
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A byte 10xxxxxx continues the sequence that began before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace corvane
