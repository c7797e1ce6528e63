#pragma once
// Tests on eight bytes of text at once, for scanners of long texts that are mostly plain
// ASCII: a word with none of the bytes a scanner stops at is passed over whole.

#include <cstdint>
#include <cstring>

namespace corvane {

inline constexpr std::uint64_t kEveryByteOne = 0x0101010101010101ULL;
inline constexpr std::uint64_t kEveryByteHigh = 0x8080808080808080ULL;

// The eight bytes at `bytes` (any alignment) as one word.
inline std::uint64_t load_byte_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether a byte of `word` is 0x80 or above.
inline bool word_has_high_byte(std::uint64_t word) { return (word & kEveryByteHigh) != 0; }

// Whether a byte of `word` is below `limit` (at most 0x80).
inline bool word_has_byte_below(std::uint64_t word, unsigned char limit) {
  return ((word - kEveryByteOne * limit) & ~word & kEveryByteHigh) != 0;
}

// Whether a byte of `word` equals `byte`.
inline bool word_has_byte(std::uint64_t word, unsigned char byte) {
  return word_has_byte_below(word ^ (kEveryByteOne * byte), 1);
}

}  // namespace corvane
