// The one place that talks to libsodium.
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/primitives.h"

namespace corvane::crypto {
namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// sodium_init is idempotent and thread-safe; a failure means no usable random source or CPU
// feature probe, which leaves nothing safe to do.
void ensure_sodium() {
  // sodium_init returns 0 the first time and 1 when the library is already set up, so both count
  // as ready; the static runs it once.
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) std::abort();
}

// The scalar must hold at least 32 bytes, because memcpy copies that many whatever its size.
// x25519 checks this first; x25519_public relies on its caller.
std::array<unsigned char, 32> clamped(std::string_view scalar) {
  std::array<unsigned char, 32> copy{};
  std::memcpy(copy.data(), scalar.data(), copy.size());
  // Clears the lowest three bits and the top bit, and sets the bit below the top: a first byte of
  // 0xff becomes 0xf8, a last byte of 0xff becomes 0x7f and one of 0x00 becomes 0x40.
  copy[0] &= 248;
  copy[31] &= 127;
  copy[31] |= 64;
  return copy;
}

// The two AEAD constructions differ only in their sizes and in which libsodium calls they make;
// the calls of both take the same arguments.
using AeadEncrypt = decltype(&crypto_aead_xchacha20poly1305_ietf_encrypt);
using AeadDecrypt = decltype(&crypto_aead_xchacha20poly1305_ietf_decrypt);

// One construction's sizes and calls, so that sodium_aead_seal and sodium_aead_open hold the
// length checks and buffer handling for both.
struct Aead {
  std::size_t key_bytes;
  std::size_t nonce_bytes;
  std::size_t max_message_bytes;
  AeadEncrypt encrypt;
  AeadDecrypt decrypt;
};

Aead xchacha20poly1305() {
  return {crypto_aead_xchacha20poly1305_ietf_KEYBYTES, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX, crypto_aead_xchacha20poly1305_ietf_encrypt,
          crypto_aead_xchacha20poly1305_ietf_decrypt};
}

Aead chacha20poly1305_ietf() {
  return {crypto_aead_chacha20poly1305_ietf_KEYBYTES, crypto_aead_chacha20poly1305_ietf_NPUBBYTES,
          crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX, crypto_aead_chacha20poly1305_ietf_encrypt,
          crypto_aead_chacha20poly1305_ietf_decrypt};
}

// None for a key or nonce of the wrong size or a message over the construction's limit.
std::optional<std::string> sodium_aead_seal(const Aead& aead, std::string_view key, std::string_view nonce,
                                     std::string_view plaintext, std::string_view aad) {
  ensure_sodium();
  // libsodium gets bare pointers for the key and nonce and reads fixed sizes from them, so the
  // lengths have to be checked here.
  if (key.size() != aead.key_bytes || nonce.size() != aead.nonce_bytes || plaintext.size() > aead.max_message_bytes) {
    return std::nullopt;
  }
  // The tag follows the ciphertext in one buffer: 10 bytes of plaintext give 26 bytes out, and an
  // empty plaintext gives 16.
  std::string out(plaintext.size() + kAeadTagBytes, '\0');
  unsigned long long written = 0;
  // The null is the secret-nonce argument, which these constructions do not use. It stands after
  // the additional data here, but before the ciphertext in the decrypt call.
  if (aead.encrypt(reinterpret_cast<unsigned char*>(out.data()), &written, bytes_of(plaintext), plaintext.size(),
                   bytes_of(aad), aad.size(), nullptr, bytes_of(nonce), bytes_of(key)) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// None for a key or nonce of the wrong size, a text shorter than the tag, or one that does not
// authenticate.
std::optional<std::string> sodium_aead_open(const Aead& aead, std::string_view key, std::string_view nonce,
                                     std::string_view sealed, std::string_view aad) {
  ensure_sodium();
  // The tag check also guards the subtraction below, where 5 - 16 would wrap round to a huge size.
  // Exactly 16 bytes pass and can open to an empty text.
  if (key.size() != aead.key_bytes || nonce.size() != aead.nonce_bytes || sealed.size() < kAeadTagBytes) {
    return std::nullopt;
  }
  std::string out(sealed.size() - kAeadTagBytes, '\0');
  unsigned long long written = 0;
  // A nonzero result means the tag does not fit this key, nonce, ciphertext and additional data;
  // the buffer is then dropped, not returned.
  if (aead.decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr, bytes_of(sealed), sealed.size(),
                   bytes_of(aad), aad.size(), bytes_of(nonce), bytes_of(key)) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace

void wipe_bytes(void* data, size_t size) { sodium_memzero(data, size); }

std::optional<SecretBytes> x25519(std::string_view scalar, std::string_view u) {
  ensure_sodium();
  if (scalar.size() != kX25519KeyBytes || u.size() != kX25519KeyBytes) return std::nullopt;
  auto working = clamped(scalar);
  SecretBytes product(kX25519KeyBytes);
  // libsodium refuses low-order points and all-zero products with -1; both are the
  // all-zero case here.
  int rc = crypto_scalarmult_curve25519(product.data(), working.data(), bytes_of(u));
  // The clamped copy is a plain array with no destructor to wipe it, so it is cleared before the
  // result is examined, on failure too.
  sodium_memzero(working.data(), working.size());
  if (rc != 0 || sodium_is_zero(product.data(), product.size())) return std::nullopt;
  return product;
}

std::string x25519_public(std::string_view secret) {
  ensure_sodium();
  auto working = clamped(secret);
  std::string out(kX25519KeyBytes, '\0');
  crypto_scalarmult_curve25519_base(reinterpret_cast<unsigned char*>(out.data()), working.data());
  sodium_memzero(working.data(), working.size());
  return out;
}

std::optional<std::string> ed25519_public_key_problem(std::string_view public_key) {
  ensure_sodium();
  if (public_key.size() != kEd25519PublicKeyBytes) {
    return "expected " + std::to_string(kEd25519PublicKeyBytes) + " bytes, got " + std::to_string(public_key.size());
  }
  // This covers more than the curve equation: a non-canonical encoding, a small-order point and a
  // point outside the main subgroup are refused as well.
  if (crypto_core_ed25519_is_valid_point(bytes_of(public_key)) != 1) return std::string("not a valid Ed25519 point");
  return std::nullopt;
}

bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key) {
  ensure_sodium();
  // The verify call takes no sizes for the signature and key, so both are checked before it reads
  // them.
  if (signature.size() != kEd25519SignatureBytes || public_key.size() != kEd25519PublicKeyBytes) return false;
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), bytes_of(public_key)) == 0;
}

std::string blake2b512(std::string_view bytes) {
  ensure_sodium();
  std::string out(kBlake2b512Bytes, '\0');
  // The digest length is an input of BLAKE2b, so a shorter digest would not be a prefix of this
  // one. The null key of length 0 selects the unkeyed form.
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
  return out;
}

std::optional<std::string> xchacha20poly1305_seal(std::string_view key, std::string_view nonce,
                                                  std::string_view plaintext, std::string_view aad) {
  return sodium_aead_seal(xchacha20poly1305(), key, nonce, plaintext, aad);
}

std::optional<std::string> xchacha20poly1305_open(std::string_view key, std::string_view nonce,
                                                  std::string_view sealed, std::string_view aad) {
  return sodium_aead_open(xchacha20poly1305(), key, nonce, sealed, aad);
}

std::optional<std::string> chacha20poly1305_ietf_seal(std::string_view key, std::string_view nonce,
                                                      std::string_view plaintext, std::string_view aad) {
  return sodium_aead_seal(chacha20poly1305_ietf(), key, nonce, plaintext, aad);
}

std::optional<std::string> chacha20poly1305_ietf_open(std::string_view key, std::string_view nonce,
                                                      std::string_view sealed, std::string_view aad) {
  return sodium_aead_open(chacha20poly1305_ietf(), key, nonce, sealed, aad);
}

}  // namespace corvane::crypto
