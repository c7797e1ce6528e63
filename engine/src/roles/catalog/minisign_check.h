#pragma once
// Verification of a detached minisign signature over a byte string: the signature text's
// first line that is not a comment holds, in standard base64, the algorithm ("Ed": Ed25519
// over the bytes; "ED": Ed25519 over their BLAKE2b-512 digest), the signing key's 8-byte id
// and the 64-byte signature. The trusted comment and its global signature are not read.
// Pure; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::roles {

inline constexpr std::size_t kMinisignKeyIdBytes = 8;

// None when `signature_text` verifies `message` under `public_key` (32 bytes) and carries
// `key_id` (8 bytes); else the first problem: "no signature line", "base64: {}", "signature
// blob is {} bytes, expected 74", "signature key id does not match the baked key", "pubkey
// decode: {}", "Ed25519 verify failed (prehashed)", "Ed25519 verify failed (pure)",
// "unknown minisign algorithm [{}, {}]".
std::optional<std::string> verify_minisign(std::string_view message, std::string_view signature_text,
                                           std::string_view public_key, std::string_view key_id);

}  // namespace corvane::roles
