// Inbound payloads of the broker call, opened under fixed keys. The first byte says which
// keys the connection holds (bit 0 a link key, bit 1 the broker key) and whether the rest is
// taken as the payload text itself (bit 2 clear: JSON or array envelope, or plain protobuf)
// or as a control's bytes that the broker (or the link key) seals first, so that the
// decoding behind a real seal is reached too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/seal.h"
#include "link/frame_seal.h"

namespace crypto = corvane::crypto;
namespace broker_link = corvane::link;

namespace {

struct Keys {
  crypto::SealKeyPair engine = crypto::derive_x25519_keypair_from_secret("fuzz-engine", "fuzz");
  crypto::SealKeyPair broker = crypto::derive_x25519_keypair_from_secret("fuzz-broker", "fuzz");
  std::string link_key = std::string(32, '\x2a');
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Keys keys;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view link_key = (flags & 1) ? std::string_view(keys.link_key) : std::string_view();
  const std::string_view broker_key = (flags & 2) ? std::string_view(keys.broker.public_key) : std::string_view();

  std::string payload(rest);
  if (flags & 4) {
    auto sealed = (flags & 1) ? crypto::seal_envelope_with_link_key(keys.link_key, rest)
                              : crypto::seal_envelope_from_key(keys.broker.secret, keys.engine.public_key, rest);
    if (!sealed) return 0;
    payload = crypto::serialize_seal_envelope(*sealed);
  }
  (void)broker_link::parse_seal_envelope(payload);
  auto opened = broker_link::open_link_payload(keys.engine.secret, broker_key, link_key, payload);
  // What the connection's own key (or the pinned broker) sealed must open to the same bytes.
  if ((flags & 4) && (flags & 3) && opened != rest) std::abort();
  (void)broker_link::open_control(keys.engine.secret, broker_key, link_key, payload);
  return 0;
}
