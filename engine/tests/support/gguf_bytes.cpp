/*
 * Writes the GGUF fields one after another in the machine's own byte order, with the payload as
 * the last bytes of the file.
 */
#include "support/gguf_bytes.h"

#include <cstdint>

namespace corvane::testing {
namespace {

constexpr std::string_view kKey = "pad";
// Mirrors the writes in `gguf_bytes` field by field, 51 bytes with a three-letter key; change both
// together.
constexpr std::size_t kHeaderBytes = 4 + 4 + 8 + 8 + 8 + kKey.size() + 4 + 4 + 8;

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

std::string gguf_bytes(std::string_view payload) {
  std::string out = "GGUF";
  put<std::uint32_t>(out, 3);
  put<std::uint64_t>(out, 0);  // tensors
  put<std::uint64_t>(out, 1);  // metadata pairs
  put<std::uint64_t>(out, kKey.size());
  out += kKey;
  put<std::uint32_t>(out, 9);  // an array
  put<std::uint32_t>(out, 0);  // of bytes
  put<std::uint64_t>(out, payload.size());
  out += payload;
  return out;
}

std::string gguf_bytes_of_size(std::size_t size) {
  std::string payload;
  // Size 60 leaves 9 payload bytes; below 51 the subtraction would wrap, so the payload is empty.
  const std::size_t length = size > kHeaderBytes ? size - kHeaderBytes : 0;
  payload.reserve(length);
  for (std::size_t i = 0; i < length; ++i) payload.push_back(static_cast<char>('a' + i % 23));
  return gguf_bytes(payload);
}

}  // namespace corvane::testing
