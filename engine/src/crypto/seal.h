#pragma once
// Sealed envelopes: one payload readable only by the holder of the recipient's X25519 secret
// key (X25519, HKDF-SHA256, XChaCha20-Poly1305), or by the holders of a shared link key. Keys
// pass in and out as base64 texts of their 32 bytes (standard alphabet, padded, strict).
// Every function is pure over its arguments and the random source, keeps no state and may
// run on any thread. Intermediate key material is wiped before a function returns.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/error.h"
#include "crypto/secret_bytes.h"

namespace corvane::crypto {

// The two failures of the module; `fmt_envelope_open_error` gives their texts.
enum class SealError {
  MalformedKey,  // "malformed key"
  OpenFailed,    // "envelope failed to open"
};

template <typename T>
using SealResult = tl::expected<T, SealError>;

std::string fmt_envelope_open_error(SealError error);

inline constexpr std::string_view kSealAlgXChaCha = "x25519+hkdf-sha256+xchacha20poly1305";
inline constexpr std::string_view kSealAlgChaCha = "x25519+hkdf-sha256+chacha20poly1305";
inline constexpr std::string_view kSealInfo = "corvane-seal-v1";
inline constexpr std::string_view kLinkInfo = "corvane-fs-v1";

struct SealKeyPair {
  std::string secret;      // base64 of the 32 secret bytes, kept unclamped
  std::string public_key;  // base64 of the X25519 public key

  bool operator==(const SealKeyPair&) const = default;
};

// The JSON envelope, fields in their written order.
struct Envelope {
  std::uint8_t v = 1;
  std::string alg;
  std::string epk;  // empty in link-key envelopes
  std::string n;
  std::string ct;   // ciphertext followed by the 16-byte tag

  bool operator==(const Envelope&) const = default;
};

SealKeyPair generate_x25519_keypair();
// HKDF-SHA256 of the secret text (zero salt, `label` as info) gives the 32 secret bytes.
SealKeyPair derive_x25519_keypair_from_secret(std::string_view secret_text, std::string_view label);

// The envelope key: HKDF-SHA256 over the shared secret, salted with the sender's then the
// recipient's public key (raw 32 bytes each), info "corvane-seal-v1".
SecretBytes derive_seal_key(std::string_view shared_secret, std::string_view sender_public,
                            std::string_view recipient_public);

// Sealing to a recipient's public key. `seal_envelope_core` takes raw sender secret and nonce
// bytes (24-byte nonce: XChaCha20-Poly1305; 12-byte nonce: ChaCha20-Poly1305).
SealResult<Envelope> seal_envelope_core(std::string_view sender_secret, std::string_view nonce,
                                        std::string_view recipient_public, std::string_view plaintext,
                                        std::string_view aad = {});
SealResult<Envelope> seal_envelope_ephemeral(std::string_view recipient_public, std::string_view plaintext);
SealResult<Envelope> seal_envelope_from_key(std::string_view sender_secret, std::string_view recipient_public,
                                            std::string_view plaintext);
// The additional data is authenticated but not carried; open with the same bytes through
// `open_sealed_envelope_with_aad`.
SealResult<Envelope> seal_envelope_with_aad(std::string_view sender_secret, std::string_view recipient_public,
                                            std::string_view plaintext, std::string_view aad);

// True when a trial sealing of the empty plaintext to the key succeeds.
bool is_usable_recipient_key(std::string_view recipient_public);

SealResult<std::string> open_sealed_envelope(std::string_view own_secret, const Envelope& envelope);
SealResult<std::string> open_sealed_envelope_with_aad(std::string_view own_secret, const Envelope& envelope,
                                                      std::string_view aad);

// The forward-secret link key from both ends' ephemeral and static keys. Both ends get the
// same key when one passes initiator=true and the other false with the roles swapped.
SealResult<SecretBytes> derive_link_fs_key(std::string_view own_ephemeral_secret, std::string_view own_static_secret,
                                           std::string_view peer_ephemeral_public,
                                           std::string_view peer_static_public, bool initiator);

SealResult<Envelope> seal_envelope_with_link_key(std::string_view key, std::string_view plaintext);
SealResult<std::string> open_envelope_with_link_key(std::string_view key, const Envelope& envelope);

// One line of JSON, keys in the order v, alg, epk, n, ct.
std::string serialize_seal_envelope(const Envelope& envelope);
// Serialization errors, e.g. "invalid type: sequence, expected struct Envelope" or
// "missing field `ct`".
Result<Envelope> deserialize_seal_envelope(std::string_view json_text);

}  // namespace corvane::crypto
