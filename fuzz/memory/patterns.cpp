// patterns.json as the memory loads it: whatever reads as a document must write back to a text
// that reads as the same document, and the text written straight from the tables is the tree
// writer's text byte for byte. With secrets to redact, count keys that come out equal are
// merged, so the written text still reads back (a repeated key would fail the whole file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_document.h"
#include "memory/pattern_document_text.h"
#include "memory/pattern_records.h"
#include "secrets/secret_matcher.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = memory::read_persisted_patterns(text);
  if (!document) return 0;
  document->version = 1;
  const std::string tree = memory::memory_document_text(memory::persisted_patterns_json(*document));
  auto again = memory::read_persisted_patterns(tree);
  if (!again || *again != *document) __builtin_trap();
  if (memory::pattern_document_text(memory::pattern_tables_of(*document), nullptr) != tree) __builtin_trap();
  // Short values, so that the fuzzer's keys often hold them and redact equal.
  static const std::vector<secrets::ScopedSecret> secret_list = {{"a", "k"}, {"b", "ey"}};
  static const secrets::SecretMatcher matcher(secret_list);
  const std::string redacted = memory::pattern_document_text(memory::pattern_tables_of(*document), &matcher);
  if (!memory::read_persisted_patterns(redacted)) __builtin_trap();
  return 0;
}
