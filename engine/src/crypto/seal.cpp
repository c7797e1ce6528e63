/*
 * Seals a payload under a key derived from an X25519 exchange, opens it again, and turns the
 * envelope to and from JSON. The public-key sealing functions obtain a sender secret and a nonce,
 * then meet in seal_envelope_core, which runs the exchange, derives the key, encrypts and
 * base64-encodes the parts. Opening repeats the exchange from the other side, with the sender's
 * public key taken from the envelope. Link-key envelopes skip the exchange and take a ready
 * 32-byte key, such as the one derive_link_fs_key mixes from three exchanges. Both ends must join
 * keys in the same order, or authentication fails.
 */
#include "crypto/seal.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/json_string.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "crypto/primitives.h"

namespace corvane::crypto {
namespace {

constexpr std::uint8_t kEnvelopeVersion = 1;

// Decodes a base64 text that must hold exactly `length` bytes (any length when 0) into wiped
// storage. None when the text is not strict base64 or has another length.
std::optional<SecretBytes> decode_exact(std::string_view text, size_t length) {
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  // SecretBytes takes its own copy, so the decoded string has to be overwritten separately. On a
  // wrong length the copy is wiped by its destructor.
  SecretBytes bytes(*decoded);
  wipe_string(*decoded);
  if (length != 0 && bytes.size() != length) return std::nullopt;
  return bytes;
}

std::optional<SecretBytes> decode_key(std::string_view key_text) { return decode_exact(key_text, kX25519KeyBytes); }

// For texts that are not secret, so nothing is wiped. A length of 0 accepts any size, which a
// ciphertext needs.
std::optional<std::string> decode_public(std::string_view text, size_t length) {
  auto decoded = base64_decode(text);
  if (!decoded || (length != 0 && decoded->size() != length)) return std::nullopt;
  return std::move(*decoded);
}

// Zero marks an unknown algorithm. The opener has to reject it before decoding, since
// decode_public would take a length of 0 to mean any length.
size_t nonce_length_for(std::string_view alg) {
  if (alg == kSealAlgXChaCha) return kXChaChaNonceBytes;
  if (alg == kSealAlgChaCha) return kChaChaIetfNonceBytes;
  return 0;
}

// The nonce length alone picks the cipher: 24 bytes selects XChaCha20-Poly1305, 12 bytes the IETF
// ChaCha20-Poly1305, and another length seals nothing.
std::optional<std::string> aead_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                     std::string_view aad) {
  if (nonce.size() == kXChaChaNonceBytes) return xchacha20poly1305_seal(key, nonce, plaintext, aad);
  if (nonce.size() == kChaChaIetfNonceBytes) return chacha20poly1305_ietf_seal(key, nonce, plaintext, aad);
  return std::nullopt;
}

std::optional<std::string> aead_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                     std::string_view aad) {
  if (nonce.size() == kXChaChaNonceBytes) return xchacha20poly1305_open(key, nonce, sealed, aad);
  if (nonce.size() == kChaChaIetfNonceBytes) return chacha20poly1305_ietf_open(key, nonce, sealed, aad);
  return std::nullopt;
}

// The secret is encoded as given. x25519 and x25519_public clamp a copy on each use, so the
// unclamped text and the public key still belong together.
SealKeyPair keypair_from_secret_bytes(const SecretBytes& secret) {
  return SealKeyPair{base64_encode(secret.view()), base64_encode(x25519_public(secret.view()))};
}

SealResult<Envelope> seal_with_secret_text(std::string_view sender_secret, std::string_view recipient_public,
                                           std::string_view plaintext, std::string_view aad) {
  auto secret = decode_key(sender_secret);
  if (!secret) return tl::unexpected(SealError::MalformedKey);
  // The same sender and recipient keys derive the same envelope key for every message, so a fresh
  // nonce is what keeps two sealings apart.
  std::string nonce = random_bytes(kXChaChaNonceBytes);
  return seal_envelope_core(secret->view(), nonce, recipient_public, plaintext, aad);
}

}  // namespace

std::string fmt_envelope_open_error(SealError error) {
  switch (error) {
    case SealError::MalformedKey:
      return "malformed key";
    case SealError::OpenFailed:
      return "envelope failed to open";
  }
  return "envelope failed to open";
}

SealKeyPair generate_x25519_keypair() {
  SecretBytes secret(random_bytes(kX25519KeyBytes));
  return keypair_from_secret_bytes(secret);
}

// The text is hashed as it stands, not base64-decoded, so it need not be 32 bytes long. The same
// text and label give the same pair again; changing either gives a different one.
SealKeyPair derive_x25519_keypair_from_secret(std::string_view secret_text, std::string_view label) {
  SecretBytes secret = hkdf_sha256({}, secret_text, label, kX25519KeyBytes);
  return keypair_from_secret_bytes(secret);
}

SecretBytes derive_seal_key(std::string_view shared_secret, std::string_view sender_public,
                            std::string_view recipient_public) {
  // Sender first, then recipient: swapping the two gives another salt and so another key. With two
  // 32-byte keys the salt is 64 bytes.
  std::string salt;
  salt.reserve(sender_public.size() + recipient_public.size());
  salt.append(sender_public).append(recipient_public);
  return hkdf_sha256(salt, shared_secret, kSealInfo, 32);
}

SealResult<Envelope> seal_envelope_core(std::string_view sender_secret, std::string_view nonce,
                                        std::string_view recipient_public, std::string_view plaintext,
                                        std::string_view aad) {
  auto recipient = decode_public(recipient_public, kX25519KeyBytes);
  if (!recipient || sender_secret.size() != kX25519KeyBytes) return tl::unexpected(SealError::MalformedKey);
  auto shared = x25519(sender_secret, *recipient);
  if (!shared) return tl::unexpected(SealError::MalformedKey);
  // Derived from the secret rather than passed in, so the salt and the epk field hold the same
  // key, which the opener needs to rebuild the salt.
  std::string sender_public = x25519_public(sender_secret);
  SecretBytes key = derive_seal_key(shared->view(), sender_public, *recipient);
  auto sealed = aead_seal(key.view(), nonce, plaintext, aad);
  // Reached for a nonce that is neither 24 nor 12 bytes, or a plaintext over the cipher's limit.
  if (!sealed) return tl::unexpected(SealError::OpenFailed);
  return Envelope{
      .v = kEnvelopeVersion,
      .alg = std::string(nonce.size() == kXChaChaNonceBytes ? kSealAlgXChaCha : kSealAlgChaCha),
      .epk = base64_encode(sender_public),
      .n = base64_encode(nonce),
      .ct = base64_encode(*sealed),
  };
}

SealResult<Envelope> seal_envelope_ephemeral(std::string_view recipient_public, std::string_view plaintext) {
  SecretBytes secret(random_bytes(kX25519KeyBytes));
  std::string nonce = random_bytes(kXChaChaNonceBytes);
  return seal_envelope_core(secret.view(), nonce, recipient_public, plaintext);
}

SealResult<Envelope> seal_envelope_from_key(std::string_view sender_secret, std::string_view recipient_public,
                                            std::string_view plaintext) {
  return seal_with_secret_text(sender_secret, recipient_public, plaintext, {});
}

SealResult<Envelope> seal_envelope_with_aad(std::string_view sender_secret, std::string_view recipient_public,
                                            std::string_view plaintext, std::string_view aad) {
  return seal_with_secret_text(sender_secret, recipient_public, plaintext, aad);
}

// Runs the whole sealing path and drops the result, so bad base64, a wrong length and a low-order
// point all give false.
bool is_usable_recipient_key(std::string_view recipient_public) {
  return seal_envelope_ephemeral(recipient_public, {}).has_value();
}

SealResult<std::string> open_sealed_envelope(std::string_view own_secret, const Envelope& envelope) {
  return open_sealed_envelope_with_aad(own_secret, envelope, {});
}

SealResult<std::string> open_sealed_envelope_with_aad(std::string_view own_secret, const Envelope& envelope,
                                                      std::string_view aad) {
  // The order of the checks decides which error a doubly broken envelope reports.
  size_t nonce_length = nonce_length_for(envelope.alg);
  if (nonce_length == 0 || envelope.v != kEnvelopeVersion) return tl::unexpected(SealError::OpenFailed);
  auto secret = decode_key(own_secret);
  if (!secret) return tl::unexpected(SealError::MalformedKey);
  auto epk = decode_public(envelope.epk, kX25519KeyBytes);
  auto nonce = decode_public(envelope.n, nonce_length);
  auto sealed = decode_public(envelope.ct, 0);
  if (!epk || !nonce || !sealed) return tl::unexpected(SealError::OpenFailed);
  auto shared = x25519(secret->view(), *epk);
  // A low-order epk is a defect of the envelope, so it gives OpenFailed, where sealing to such a
  // key gives MalformedKey.
  if (!shared) return tl::unexpected(SealError::OpenFailed);
  std::string own_public = x25519_public(secret->view());
  // The sender's key goes first here as well: epk is the sender's, and the own public key is the
  // recipient's.
  SecretBytes key = derive_seal_key(shared->view(), *epk, own_public);
  auto plaintext = aead_open(key.view(), *nonce, *sealed, aad);
  if (!plaintext) return tl::unexpected(SealError::OpenFailed);
  return std::move(*plaintext);
}

SealResult<SecretBytes> derive_link_fs_key(std::string_view own_ephemeral_secret, std::string_view own_static_secret,
                                           std::string_view peer_ephemeral_public,
                                           std::string_view peer_static_public, bool initiator) {
  auto e = decode_key(own_ephemeral_secret);
  auto s = decode_key(own_static_secret);
  auto peer_e = decode_public(peer_ephemeral_public, kX25519KeyBytes);
  auto peer_s = decode_public(peer_static_public, kX25519KeyBytes);
  if (!e || !s || !peer_e || !peer_s) return tl::unexpected(SealError::MalformedKey);

  // Ephemeral-ephemeral first, then initiator-ephemeral with responder-static, then
  // initiator-static with responder-ephemeral: the same order at both ends.
  auto ee = x25519(e->view(), *peer_e);
  // Initiator A combines its ephemeral secret with B's static public key, while responder B
  // combines its static secret with A's ephemeral public key; both get the same 32 bytes. The
  // third exchange mirrors this with static and ephemeral swapped.
  auto second = initiator ? x25519(e->view(), *peer_s) : x25519(s->view(), *peer_e);
  auto third = initiator ? x25519(s->view(), *peer_e) : x25519(e->view(), *peer_s);
  if (!ee || !second || !third) return tl::unexpected(SealError::MalformedKey);

  // The three results sit at offsets 0, 32 and 64 of a 96-byte buffer that is wiped when it goes
  // out of scope.
  SecretBytes ikm(3 * kX25519KeyBytes);
  std::copy_n(ee->data(), kX25519KeyBytes, ikm.data());
  std::copy_n(second->data(), kX25519KeyBytes, ikm.data() + kX25519KeyBytes);
  std::copy_n(third->data(), kX25519KeyBytes, ikm.data() + 2 * kX25519KeyBytes);

  std::string own_e_public = x25519_public(e->view());
  // Each end knows the ephemeral keys as own and peer, so sorting them by value gives both ends
  // one salt. If one key starts with byte 05 and the other with 09, both ends put the 05 key
  // first.
  const std::string& smaller = std::min(own_e_public, *peer_e);
  const std::string& larger = (&smaller == &own_e_public) ? *peer_e : own_e_public;
  std::string salt = smaller + larger;
  return hkdf_sha256(salt, ikm.view(), kLinkInfo, 32);
}

SealResult<Envelope> seal_envelope_with_link_key(std::string_view key, std::string_view plaintext) {
  // The key is 32 raw bytes, as derive_link_fs_key returns them, not base64 text.
  if (key.size() != 32) return tl::unexpected(SealError::MalformedKey);
  std::string nonce = random_bytes(kXChaChaNonceBytes);
  auto sealed = xchacha20poly1305_seal(key, nonce, plaintext, {});
  if (!sealed) return tl::unexpected(SealError::OpenFailed);
  return Envelope{
      .v = kEnvelopeVersion,
      .alg = std::string(kSealAlgXChaCha),
      .epk = "",
      .n = base64_encode(nonce),
      .ct = base64_encode(*sealed),
  };
}

SealResult<std::string> open_envelope_with_link_key(std::string_view key, const Envelope& envelope) {
  if (key.size() != 32 || envelope.alg != kSealAlgXChaCha) return tl::unexpected(SealError::OpenFailed);
  auto nonce = decode_public(envelope.n, kXChaChaNonceBytes);
  auto sealed = decode_public(envelope.ct, 0);
  if (!nonce || !sealed) return tl::unexpected(SealError::OpenFailed);
  auto plaintext = xchacha20poly1305_open(key, *nonce, *sealed, {});
  if (!plaintext) return tl::unexpected(SealError::OpenFailed);
  return std::move(*plaintext);
}

std::string serialize_seal_envelope(const Envelope& envelope) {
  // Every reply frame of a served turn is sealed, so the usual envelope (base64 texts) is
  // written by hand; a text that is not UTF-8 takes the JSON layer's repair.
  const bool plain = is_valid_utf8(envelope.alg) && is_valid_utf8(envelope.epk) && is_valid_utf8(envelope.n) &&
                     is_valid_utf8(envelope.ct);
  if (plain) {
    std::string text;
    // The 48 covers the fixed text: 31 characters of names and punctuation, 8 quotes around the
    // values and up to 3 version digits make 42. Escaped characters may still make the string
    // grow.
    text.reserve(envelope.alg.size() + envelope.epk.size() + envelope.n.size() + envelope.ct.size() + 48);
    text += "{\"v\":";
    text += std::to_string(envelope.v);
    text += ",\"alg\":";
    json::append_json_string(text, envelope.alg);
    text += ",\"epk\":";
    json::append_json_string(text, envelope.epk);
    text += ",\"n\":";
    json::append_json_string(text, envelope.n);
    text += ",\"ct\":";
    json::append_json_string(text, envelope.ct);
    text += '}';
    return text;
  }
  json::Ordered object = json::Ordered::object();
  object["v"] = envelope.v;
  object["alg"] = envelope.alg;
  object["epk"] = envelope.epk;
  object["n"] = envelope.n;
  object["ct"] = envelope.ct;
  return json::to_compact(object);
}

Result<Envelope> deserialize_seal_envelope(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(json::invalid_type(*value, "struct Envelope"));
  auto v = json::required_field(*value, "v");
  if (!v) return fail(v.error());
  const json::Value& version = **v;
  if (!version.is_number_integer()) return fail(json::invalid_type(version, "u8"));
  // A negative number is an integer but not unsigned, so it fails here, as does 256; both give the
  // "invalid value" error with the number in it.
  bool in_range = version.is_number_unsigned() && version.get<std::uint64_t>() <= 255;
  if (!in_range) {
    return fail(EngineError::serialization(fmt::format("invalid value: integer `{}`, expected u8", version.dump())));
  }
  Envelope envelope;
  envelope.v = static_cast<std::uint8_t>(version.get<std::uint64_t>());
  // The first field to fail in this order is the one reported. The texts are not decoded here, so
  // bad base64 shows up only when the envelope is opened.
  for (auto [name, field] : {std::pair{"alg", &envelope.alg}, std::pair{"epk", &envelope.epk},
                             std::pair{"n", &envelope.n}, std::pair{"ct", &envelope.ct}}) {
    auto text = json::string_field(*value, name);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  return envelope;
}

}  // namespace corvane::crypto
