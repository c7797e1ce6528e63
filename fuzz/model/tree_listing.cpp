// The hub's tree listing: an array of objects with the strings "path" and "type".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/registry/registry_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)corvane::model::registry::parse_tree_listing(body);
  return 0;
}
