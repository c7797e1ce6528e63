// semantic_facts.json as the memory loads it: whatever reads as a list of facts must write back
// to a text that reads as the same list. A confidence too large for 32 bits reads as infinite
// and is written as null, which no reader takes back: such a list is only read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/memory_document.h"
#include "memory/semantic_fact.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto facts = memory::read_semantic_facts_document(text);
  if (!facts) return 0;
  for (const auto& fact : *facts) {
    if (!std::isfinite(fact.confidence)) return 0;
  }
  auto again = memory::read_semantic_facts_document(memory::memory_document_text(memory::semantic_facts_document(*facts)));
  if (!again || *again != *facts) __builtin_trap();
  return 0;
}
