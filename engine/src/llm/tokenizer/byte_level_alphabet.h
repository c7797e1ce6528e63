#pragma once
// The byte-level alphabet of GPT-2-style tokenizers: each of the 256 byte values stands for
// one printable character, so that any byte string is a string of vocabulary characters.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::llm::tokenizer {

// The characters (UTF-8) that stand for the bytes of `bytes`, appended to `out`.
void append_byte_level_chars(std::string& out, std::string_view bytes);

// The byte a character of the alphabet stands for; none for any other character.
std::optional<unsigned char> byte_of_byte_level_char(char32_t c);

}  // namespace corvane::llm::tokenizer
