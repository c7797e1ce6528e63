// Content ids over any bytes: always the kind's prefix and 26 Crockford base32 characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "invocation/typed_id.h"

// Derives an id from the bytes after the first, which picks the kind by remainder, and aborts if
// the id's length, prefix or alphabet is off.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::invocation;
  if (size == 0) return 0;
  auto kind = static_cast<IdKind>(data[0] % kIdKindCount);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  TypedId id = typed_id_from_content(kind, bytes);
  auto prefix = id_kind_prefix(kind);
  if (id.size() != prefix.size() + kTypedIdBodyLength || id.compare(0, prefix.size(), prefix) != 0) std::abort();
  // The search starts behind the prefix, so only the body must avoid I, L, O, U and lowercase.
  if (id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ", prefix.size()) != TypedId::npos) std::abort();
  return 0;
}
