#pragma once
// Strict base64 (RFC 4648). Decoding refuses characters outside the alphabet, white space,
// wrong padding and non-zero bits left over in the last character, so that one byte string
// has exactly one accepted text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane {

enum class Base64Alphabet {
  Standard,       // "+/" with "=" padding
  UrlSafeNoPad,   // "-_" without padding
};

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);
// Errors are Serialization errors such as "invalid base64: invalid byte 0x2a at offset 3".
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

// "data:{mime_type};base64,{standard base64 of bytes}": how images travel inline.
std::string base64_data_url(std::string_view mime_type, std::string_view bytes);

}  // namespace corvane
