/*
 * Converts between float vectors and their stored bytes, with a plain memory copy where the host
 * is little-endian and byte-by-byte shifts elsewhere; both routes give the same bytes.
 */
#include "storage/float_vector_blob.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace corvane::storage {

std::string float_vector_blob(std::span<const float> values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may have a null data pointer, which `memcpy` must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(values[i]);
      // Lowest byte first: 1.0F has the bits 0x3F800000 and is stored as 00 00 80 3F.
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
  }
  return bytes;
}

std::vector<float> float_vector_from_blob(std::string_view bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t bits = 0;
      // Going through `unsigned char` keeps a byte of 0x80 or above from sign-extending into the
      // higher bits.
      for (int b = 0; b < 4; ++b) bits |= std::uint32_t{static_cast<unsigned char>(bytes[i * 4 + b])} << (8 * b);
      values[i] = std::bit_cast<float>(bits);
    }
  }
  return values;
}

}  // namespace corvane::storage
