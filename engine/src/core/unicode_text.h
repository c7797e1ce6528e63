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
// The pieces between runs of Unicode white space, empty pieces dropped. Bytes that are not
// valid UTF-8 count as part of a word.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// Number of code points in valid UTF-8 text.
size_t count_chars(std::string_view text);
// The first `max_chars` code points (whole characters only).
std::string_view take_chars(std::string_view text, size_t max_chars);
std::string to_lower_ascii(std::string_view text);
// Full Unicode lower-casing (root locale, with the context rules such as final sigma).
// Text that is not valid UTF-8 is lower-cased in its ASCII letters only.
std::string to_lower_unicode(std::string_view text);

}  // namespace corvane
