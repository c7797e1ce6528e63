#pragma once
// SHA-256, HMAC-SHA256 and BLAKE3 over byte strings, plus lower-case hex.

#include <string>
#include <string_view>

namespace corvane {

std::string sha256(std::string_view bytes);                           // 32 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view bytes); // 32 raw bytes
std::string blake3(std::string_view bytes);                           // 32 raw bytes
std::string to_hex(std::string_view bytes);                           // lower case

// Constant-time equality for secrets such as MACs and tokens.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace corvane
