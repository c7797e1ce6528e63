#include "core/version_compare.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvane {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> version_pieces(std::string_view text) {
  std::vector<std::uint64_t> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      pieces.push_back(piece_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_pieces(a);
  const auto right = version_pieces(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace corvane
