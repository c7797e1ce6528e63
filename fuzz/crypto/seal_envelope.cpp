// Seal envelopes as they arrive: JSON (object or array form) read and opened with a fixed key.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string own_secret(32, '\x07');
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto envelope = corvane::crypto::deserialize_seal_envelope(text)) {
    (void)corvane::crypto::open_sealed_envelope(own_secret, *envelope);
    (void)corvane::crypto::open_envelope_with_link_key(own_secret, *envelope);
    (void)corvane::crypto::serialize_seal_envelope(*envelope);
  }
  return 0;
}
