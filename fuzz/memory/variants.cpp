// prompt_variants.json as the memory loads it: whatever reads as a list of variants must write
// back to a text that reads as the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/memory_document.h"
#include "memory/prompt_variant.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto variants = memory::read_prompt_variants_document(text);
  if (!variants) return 0;
  auto again =
      memory::read_prompt_variants_document(memory::memory_document_text(memory::prompt_variants_document(*variants)));
  if (!again || *again != *variants) __builtin_trap();
  return 0;
}
