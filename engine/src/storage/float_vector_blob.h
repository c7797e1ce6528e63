#pragma once
// How float vectors (embeddings) are kept in SQLite blobs: each element an IEEE 754
// single-precision float in little-endian byte order, four bytes each, in vector order. The one
// encoding of every store that keeps vectors. Pure functions.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

std::string float_vector_blob(std::span<const float> values);
// One float per four bytes, in one pass; a trailing remainder of one to three bytes is ignored.
std::vector<float> float_vector_from_blob(std::string_view bytes);

// The element at `index` read in place, for scans that must not copy each blob; `index` must
// be below bytes.size() / 4.
inline float float_in_blob(std::string_view bytes, std::size_t index) {
  std::uint32_t bits;
  std::memcpy(&bits, bytes.data() + index * sizeof(float), sizeof bits);
  if constexpr (std::endian::native != std::endian::little) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

}  // namespace corvane::storage
