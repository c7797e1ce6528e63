// Role records: one role read from JSON text, as the roles pack and catalog.db give it, and
// written back in its canonical form, which must read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "roles/role_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto role = corvane::roles::parse_role_rule_set(text);
  if (!role) return 0;
  auto again = corvane::roles::parse_role_rule_set(corvane::roles::canonical_role_json(*role));
  if (!again || !(*again == *role)) std::abort();
  return 0;
}
