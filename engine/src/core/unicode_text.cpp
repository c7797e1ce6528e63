/*
 * Provides UTF-8 checking, trimming, splitting, counting, case mapping, normalization,
 * classification and escaping, with ICU supplying the Unicode data. Functions that must understand
 * a character decode it with ICU's macros, where a negative code point marks ill-formed input;
 * counting and cutting look only at lead and continuation bytes. Several functions return views
 * into the caller's text, which must outlive them. Case mapping and normalization validate first,
 * because they fall back to ASCII mapping or repair the text when it is not UTF-8.
 */
#include "core/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/byte_words.h"
#include "core/unicode_case.h"
#include "core/utf8_repair.h"

namespace corvane {

bool is_valid_utf8(std::string_view text) {
  // Files the tools scan can be large and are mostly ASCII: take eight such bytes at a time.
  size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && !word_has_high_byte(load_byte_word(text.data() + i))) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // ICU's offsets are 32-bit: decode from a window that starts here.
    const std::string_view rest = text.substr(i, std::min<size_t>(text.size() - i, 4));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(rest.data(), next, static_cast<int32_t>(rest.size()), c);
    // Negative also for a sequence cut short by the end of the text, for overlong forms and for
    // encoded surrogates.
    if (c < 0) return false;
    i += static_cast<size_t>(next);
  }
  return true;
}

std::string_view trim_start_unicode(std::string_view text) {
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    // An ill-formed byte is not white space, so trimming stops in front of it. `start` moves only
    // once the character is known to be white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  return text.substr(static_cast<size_t>(start));
}

std::string_view trim_end_unicode(std::string_view text) {
  int32_t end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t previous = end;
    UChar32 c;
    // Steps back over one whole character, so the cut never falls inside a multi-byte space such
    // as U+3000.
    U8_PREV(text.data(), 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(0, static_cast<size_t>(end));
}

std::string_view trim_unicode(std::string_view text) { return trim_end_unicode(trim_start_unicode(text)); }

// `word_start` is -1 between words. In " ab c" the word opens at 1 and the space at 3 closes it as
// "ab"; "c" meets no closing space and is added after the loop. Runs of spaces give no empty
// words.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Ill-formed bytes count as part of a word, so they are kept rather than dropped.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word_start >= 0) {
      words.push_back(text.substr(static_cast<size_t>(word_start), static_cast<size_t>(at - word_start)));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(static_cast<size_t>(word_start)));
  return words;
}

size_t count_chars(std::string_view text) {
  // Every byte but a continuation byte (10xxxxxx) starts a character. Tool answers run to
  // many kilobytes, so eight bytes are judged at once: a continuation byte has its top bit
  // set and the next one clear.
  constexpr std::uint64_t kTopBits = 0x8080808080808080ull;
  size_t continuation = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // The copy allows any alignment, and the byte order does not matter because only the number of
    // marks is used.
    std::memcpy(&word, text.data() + i, sizeof word);
    // One bit per byte at most: moved to each byte's lowest bit, the multiplication sums the
    // eight bytes into the top one (the build targets no popcount instruction).
    const std::uint64_t marks = (word & ~(word << 1) & kTopBits) >> 7;
    // For the bytes C3 A9 ("é"), C3 has its second bit set and drops out, while A9 leaves one
    // mark. The sum is at most 8, so no byte carries into the next.
    continuation += static_cast<size_t>((marks * 0x0101010101010101ull) >> 56);
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++continuation;
  }
  return text.size() - continuation;
}

// Cuts at the lead byte of the first character over the limit, so no character is split. "aéb"
// with a limit of 2 is cut at byte 3, where "b" starts, and gives "aé". A text within the limit
// comes back whole.
std::string_view take_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  const std::string_view kept = take_chars(text, max_chars);
  std::string out(kept);
  // The ellipsis comes on top of the limit, so a shortened text has `max_chars` + 1 characters.
  if (kept.size() < text.size()) out += "\u2026";
  return out;
}

// A final newline opens no further line: "a\n" gives one line, while "a\n\nb" gives three with an
// empty one in the middle. Empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return directly before a newline is dropped; one that ends the text without
    // a newline stays in the line.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Spreads the bits over one to four bytes, six to each continuation byte: U+20AC becomes E2 82 AC.
// The value is not checked here, so the caller must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> collect_chars(std::string_view text) {
  std::vector<char32_t> chars;
  // A character takes at least one byte, so the byte count is enough room for any text.
  chars.reserve(text.size());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Ill-formed input becomes U+FFFD instead of ending the loop, so the characters after it are
    // still collected.
    chars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return chars;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto code = static_cast<UChar32>(c);
  // The alphabetic property leaves out digits and numbers such as "½"; the categories below add
  // them.
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(code)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Bytes from 0x80 up are left alone, so multi-byte characters pass through intact.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Full case mapping through ICU's root locale; none when ICU fails or the text is not UTF-8.
std::optional<std::string> map_case(std::string_view text, CaseMapFn map_fn) {
  if (!is_valid_utf8(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The smart pointer closes the case map on each way out, including the failure returns.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status) || !map) return std::nullopt;
  // Case mapping can grow a text (U+0130 lower-cases to two code points, "ß" upper-cases to
  // "SS"), so size once, then fill.
  std::string out(text.size() + 16, '\0');
  int32_t length = map_fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), &status);
  // On overflow ICU still returns the length it needs. Twenty U+0130 take 40 bytes and get a
  // 56-byte buffer, but lower-case to 60 bytes. The status must be reset, since ICU calls do
  // nothing when they are handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(length), '\0');
    length = map_fn(map.get(), out.data(), length, text.data(), static_cast<int32_t>(text.size()), &status);
  }
  // The second buffer has no room for a terminating NUL, which ICU reports as a warning;
  // `U_FAILURE` does not count warnings.
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  auto mapped = map_case(text, &ucasemap_utf8ToLower);
  // After a failed mapping only A to Z change, so an "É" in a text that is not UTF-8 stays as it
  // is.
  return mapped ? std::move(*mapped) : to_lower_ascii(text);
}

std::string to_upper_unicode(std::string_view text) {
  auto mapped = map_case(text, &ucasemap_utf8ToUpper);
  return mapped ? std::move(*mapped) : to_upper_ascii(text);
}

std::string normalize_unicode(std::string_view text, NormalizationForm form) {
  // ASCII is its own normal form in all four: most text never reaches ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  // Ill-formed text is repaired before normalizing, so the result can differ from the input even
  // where no character has another normal form.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns these shared instances; they must not be deleted.
  const icu::Normalizer2* normalizer = nullptr;
  switch (form) {
    case NormalizationForm::Nfc: normalizer = icu::Normalizer2::getNFCInstance(status); break;
    case NormalizationForm::Nfd: normalizer = icu::Normalizer2::getNFDInstance(status); break;
    case NormalizationForm::Nfkc: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
    case NormalizationForm::Nfkd: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
  }
  // When ICU fails, the caller gets the repaired text without normalization, and no error is
  // reported.
  if (U_FAILURE(status) || normalizer == nullptr) return valid;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(valid);
  const icu::UnicodeString normal = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return valid;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

namespace {

int8_t category_of(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

}  // namespace

// Narrower than `is_alphanumeric`: the Roman numeral "Ⅷ" has a number category, so it is
// alphanumeric and a number but not a letter.
bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The macro turns the category into a single bit, so one test covers the whole group of letter
  // categories.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool is_number(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// Symbols are a separate group: "-" and "_" are punctuation, "+" and "$" are not.
bool is_punctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool is_nonspacing_mark(char32_t c) { return category_of(c) == U_NON_SPACING_MARK; }

// The group holds control, format, surrogate, private-use and unassigned code points.
bool is_other(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_C_MASK) != 0; }

namespace {

// One byte of a debug or escaped form: backslash and the usual control characters by their
// letter, other control characters as \u{1b}; `quote` escapes the double quote too.
void append_escaped_byte(std::string& out, unsigned char c, bool quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (quote && c == '"') {
    out += "\\\"";
  } else if (c < 0x20 || c == 0x7f) {
    out += fmt::format("\\u{{{:x}}}", c);
  } else {
    // Bytes from 0x80 up land here unchanged, which lets `debug_quoted` work byte by byte without
    // breaking multi-byte characters.
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) append_escaped_byte(out, c, true);
  out += '"';
  return out;
}

// Unlike `debug_quoted`, this decodes what lies beyond ASCII, so ill-formed bytes become visible
// while valid characters are copied as they are. Double quotes are not escaped.
std::string escaped_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_escaped_byte(out, c, false);
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i, std::min<size_t>(text.size() - i, 4));
    int32_t next = 0;
    UChar32 decoded;
    U8_NEXT(rest.data(), next, static_cast<int32_t>(rest.size()), decoded);
    if (decoded < 0) {
      // Only one byte is escaped before decoding resumes at the next, so FF 41 gives \xff followed
      // by "A". A backslash in the input is doubled, which keeps a literal "\xff" apart from this
      // escape.
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else {
      out.append(rest.substr(0, static_cast<size_t>(next)));
      i += static_cast<size_t>(next);
    }
  }
  return out;
}

}  // namespace corvane
