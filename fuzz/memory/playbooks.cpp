// playbooks.json as the memory loads it: whatever reads as a document must write back to a
// text that reads as the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/memory_document.h"
#include "memory/playbook_records.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = memory::read_persisted_playbooks(text);
  if (!document) return 0;
  auto again =
      memory::read_persisted_playbooks(memory::memory_document_text(memory::persisted_playbooks_json(*document)));
  if (!again || *again != *document) __builtin_trap();
  return 0;
}
