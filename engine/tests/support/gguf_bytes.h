#pragma once
// The bytes of a small GGUF file that reads through as one (version 3, no tensors): for
// fixtures that stand in for model weights without a real model behind them.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::testing {

// A GGUF file whose one metadata value, a byte array, holds `payload`: distinct payloads give
// distinct files.
std::string gguf_bytes(std::string_view payload);
// One of exactly `size` bytes (at least the header's 51), its payload a repeating pattern.
std::string gguf_bytes_of_size(std::size_t size);

}  // namespace corvane::testing
