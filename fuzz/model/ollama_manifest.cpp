// The Ollama registry's manifest: one object whose "layers" array holds objects with the
// strings "mediaType" and "digest".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/registry/registry_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)corvane::model::registry::parse_ollama_manifest(body);
  return 0;
}
