#pragma once
// Small Unicode helpers over UTF-8 text, shared by every area that trims or counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

bool is_valid_utf8(std::string_view text);
// Removes leading and trailing Unicode white space (White_Space property).
std::string_view trim_unicode(std::string_view text);
// Removes leading, or trailing, Unicode white space only.
std::string_view trim_start_unicode(std::string_view text);
std::string_view trim_end_unicode(std::string_view text);
// The pieces between runs of Unicode white space, empty pieces dropped. Bytes that are not
// valid UTF-8 count as part of a word.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// Number of code points in valid UTF-8 text.
size_t count_chars(std::string_view text);
// The first `max_chars` code points (whole characters only).
std::string_view take_chars(std::string_view text, size_t max_chars);
// The text unchanged when it has at most `max_chars` code points; otherwise its first
// `max_chars` code points followed by "…" (U+2026). Every character limit on text shown to a
// model or a user is this one function.
std::string truncate_chars(std::string_view text, size_t max_chars);
// The lines of a text: split at each line feed, one carriage return directly before it dropped,
// and no empty last line after a final line feed ("" has no lines, "a\n" one). The views point
// into `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// Appends the UTF-8 encoding of one code point (a Unicode scalar value).
void append_utf8(std::string& out, char32_t c);
// The code points of a text in order; each maximal invalid UTF-8 subsequence gives one U+FFFD.
std::vector<char32_t> collect_chars(std::string_view text);
// Unicode Alphabetic, or general category Nd, Nl or No: what counts as a letter or digit in
// words, file stems and search terms.
bool is_alphanumeric(char32_t c);
// The Unicode White_Space property, the same set `trim_unicode` removes.
bool is_white_space(char32_t c);
std::string to_lower_ascii(std::string_view text);
// Full Unicode lower-casing (root locale, with the context rules such as final sigma).
// Text that is not valid UTF-8 is lower-cased in its ASCII letters only.
std::string to_lower_unicode(std::string_view text);
// The debug form of a text, as debug listings and messages quote one: in double quotes, the
// double quote, backslash, line feed, carriage return, tab and NUL escaped by a backslash, other
// control characters written as \u{1b}, every other byte as it is.
std::string debug_quoted(std::string_view text);
// The text as one status line can show it whole: backslash, line feed, carriage return, tab and
// NUL escaped by a backslash, other control characters written as \u{1b}, each byte that is not
// part of valid UTF-8 as \xff; every other character as it is. Nothing can end the line early
// or pass for another line.
std::string escaped_text(std::string_view text);

// The four Unicode normalisation forms.
enum class NormalizationForm { Nfc, Nfd, Nfkc, Nfkd };
// The text in the given normalisation form. Invalid UTF-8 is repaired first (each maximal
// invalid subsequence becomes U+FFFD), so the result is always valid UTF-8.
std::string normalize_unicode(std::string_view text, NormalizationForm form);

// General-category classes of one code point.
bool is_letter(char32_t c);            // L: Lu, Ll, Lt, Lm, Lo
bool is_number(char32_t c);            // N: Nd, Nl, No
bool is_punctuation(char32_t c);       // P: Pc, Pd, Ps, Pe, Pi, Pf, Po
bool is_nonspacing_mark(char32_t c);   // Mn, what accent stripping removes after NFD
bool is_other(char32_t c);             // C: Cc, Cf, Cs, Co, Cn

}  // namespace corvane
