#include "core/utf8_repair.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <memory>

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

std::string charset_to_utf8_lossy(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> source(
      name.empty() ? nullptr : ucnv_open(name.c_str(), &status), &ucnv_close);
  if (!source || U_FAILURE(status) || ucnv_getType(source.get()) == UCNV_UTF8) return to_utf8_lossy(bytes);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> utf8(ucnv_open("UTF-8", &status), &ucnv_close);
  if (!utf8 || U_FAILURE(status)) return to_utf8_lossy(bytes);
  // Undecodable input becomes U+FFFD: ICU's default substitution when converting to Unicode.
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* input = bytes.data();
  UChar pivot[1024];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  ucnv_convertEx(utf8.get(), source.get(), &target, out.data() + out.size(), &input, bytes.data() + bytes.size(),
                 pivot, &pivot_source, &pivot_target, pivot + 1024, true, true, &status);
  if (U_FAILURE(status)) return to_utf8_lossy(bytes);
  out.resize(static_cast<std::size_t>(target - out.data()));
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
