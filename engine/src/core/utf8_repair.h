#pragma once
// Reading bytes that should be UTF-8 but may not be: a lossy form for text shown to users
// or models, and the position of the first fault for strict readers that report it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The bytes as valid UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// `bytes` in the character set `charset` names (an IANA name such as "ISO-8859-1" or
// "windows-1252"), as UTF-8 with undecodable bytes replaced by U+FFFD; an empty or unknown
// name reads the bytes as UTF-8 (`to_utf8_lossy`).
std::string charset_to_utf8_lossy(std::string_view bytes, std::string_view charset);

// The byte offset of the first invalid sequence, or none when `bytes` is valid UTF-8.
std::optional<std::size_t> first_invalid_utf8_offset(std::string_view bytes);

// "invalid utf-8 sequence at byte offset {n}" for the first fault, or none when valid.
std::optional<std::string> utf8_fault_description(std::string_view bytes);

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace corvane
