// cells.json and cell_groups.json as someone wrote them: the input, split at the first NUL
// byte, is read as the two files. Whatever reads as cells must write back to a text that reads
// as the same cells.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cells/cell_files.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  (void)cells::parse_cell_groups_json(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  auto cells = cells::parse_cell_defs_json(input.substr(0, split));
  if (!cells) return 0;
  auto again = cells::parse_cell_defs_json(cells::serialize_cell_defs_json(*cells));
  if (!again || *again != *cells) __builtin_trap();
  return 0;
}
