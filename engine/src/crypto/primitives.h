#pragma once
// The cryptographic primitives the engine builds on, behind plain byte-string signatures so
// that no caller sees libsodium or OpenSSL: X25519, Ed25519 verification, BLAKE2b-512 and the
// two ChaCha20-Poly1305 AEADs (libsodium), HKDF-SHA256 and AES-256-GCM (OpenSSL). Pure functions, safe from any
// thread. Key arguments are read, never kept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.h"

namespace corvane::crypto {

inline constexpr size_t kX25519KeyBytes = 32;
inline constexpr size_t kXChaChaNonceBytes = 24;
inline constexpr size_t kChaChaIetfNonceBytes = 12;
inline constexpr size_t kAeadTagBytes = 16;
inline constexpr size_t kGcmNonceBytes = 12;
inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;
inline constexpr size_t kBlake2b512Bytes = 64;

// X25519 of a copy of `scalar` clamped as RFC 7748 says and the point `u` (both 32 bytes).
// None when the product is all zero (a low-order point).
std::optional<SecretBytes> x25519(std::string_view scalar, std::string_view u);
// The public key of a 32-byte secret: X25519 of the clamped secret and the base point 9.
std::string x25519_public(std::string_view secret);

// Why `public_key` is not a usable Ed25519 public key (not 32 bytes, not a point on the curve,
// or a point of small order); none when it is.
std::optional<std::string> ed25519_public_key_problem(std::string_view public_key);
// True when `signature` (64 bytes) is a valid Ed25519 signature (RFC 8032) of `message` under
// `public_key`; false for wrong lengths too.
bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key);
// The unkeyed BLAKE2b digest of 64 bytes.
std::string blake2b512(std::string_view bytes);

// HKDF-SHA256 (RFC 5869): extract with `salt` (an empty salt means 32 zero bytes), then expand
// with `info` to `length` bytes.
SecretBytes hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, size_t length);

// AEAD sealing: ciphertext followed by the 16-byte tag; none when the input is over the
// cipher's limit or a length is wrong. Opening gives none when authentication fails.
std::optional<std::string> xchacha20poly1305_seal(std::string_view key, std::string_view nonce,
                                                  std::string_view plaintext, std::string_view aad);
std::optional<std::string> xchacha20poly1305_open(std::string_view key, std::string_view nonce,
                                                  std::string_view sealed, std::string_view aad);
std::optional<std::string> chacha20poly1305_ietf_seal(std::string_view key, std::string_view nonce,
                                                      std::string_view plaintext, std::string_view aad);
std::optional<std::string> chacha20poly1305_ietf_open(std::string_view key, std::string_view nonce,
                                                      std::string_view sealed, std::string_view aad);
std::optional<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext);
std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace corvane::crypto
