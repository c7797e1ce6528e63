#include "llm/tokenizer/byte_level_alphabet.h"

#include <array>

#include "core/unicode_text.h"

namespace corvane::llm::tokenizer {

namespace {

// Printable bytes stand for themselves; the others, in order, for U+0100 onwards.
struct Alphabet {
  std::array<char32_t, 256> char_of_byte{};
  std::array<std::string, 256> utf8_of_byte{};
  std::array<unsigned char, 68> byte_of_stand_in{};  // indexed by the character minus 256
  Alphabet() {
    char32_t next = 256;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
      char_of_byte[byte] = printable ? static_cast<char32_t>(byte) : next++;
      append_utf8(utf8_of_byte[byte], char_of_byte[byte]);
      if (!printable) byte_of_stand_in[char_of_byte[byte] - 256] = static_cast<unsigned char>(byte);
    }
  }
};

const Alphabet& alphabet() {
  static const Alphabet instance;
  return instance;
}

}  // namespace

void append_byte_level_chars(std::string& out, std::string_view bytes) {
  const Alphabet& table = alphabet();
  for (const char byte : bytes) out += table.utf8_of_byte[static_cast<unsigned char>(byte)];
}

std::optional<unsigned char> byte_of_byte_level_char(char32_t c) {
  // The alphabet spans U+0021..U+0143: the printable bytes themselves and 68 stand-ins.
  if (c < 33 || c > 0x143) return std::nullopt;
  if (c < 256) {
    const bool printable = (c <= 126) || (c >= 161 && c <= 172) || c >= 174;
    return printable ? std::optional<unsigned char>(static_cast<unsigned char>(c)) : std::nullopt;
  }
  return alphabet().byte_of_stand_in[c - 256];
}

}  // namespace corvane::llm::tokenizer
