#include "invocation/grant/glob_match.h"

#include <cstdint>
#include <vector>

namespace corvane::invocation::grant {
namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself, so
// malformed text still compares byte for byte.
std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      out.push_back(0x110000U + byte);  // outside Unicode: never equal to a real character
      ++i;
      continue;
    }
    std::uint32_t point = length == 1 ? byte : byte & (0xFFU >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    out.push_back(point);
    i += length;
  }
  return out;
}

constexpr std::uint32_t kStar = '*';
constexpr std::uint32_t kAnyOne = '?';

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view text_text) {
  const std::vector<std::uint32_t> pattern = code_points(pattern_text);
  const std::vector<std::uint32_t> text = code_points(text_text);
  // Greedy matching with one remembered star: on a mismatch, let the last star swallow one
  // more character and retry from there. Earlier stars never need revisiting, because the
  // last star can absorb anything they could have, so this agrees with full backtracking.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = SIZE_MAX;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == kStar) {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == kAnyOne || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kStar) ++p;
  return p == pattern.size();
}

}  // namespace corvane::invocation::grant
