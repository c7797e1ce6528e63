// The weight check of a downloaded GGUF file: its header, tensor table and data layout read
// from the file's bytes, whatever they are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/gguf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)corvane::model::gguf_bytes_fault(bytes);
  return 0;
}
