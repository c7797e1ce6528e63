#pragma once
// The engine's own key for secrets at rest (`secret.key` in the catalog directory: 32 raw
// bytes, owner-only) and the cipher that uses it: AES-256-GCM with a random 12-byte nonce,
// stored as base64 of nonce, ciphertext and tag. The vault, the catalog's API keys and the
// sealed checkpoint lines share it. Safe from any thread and any process: the key file is
// only ever created whole and never replaced.

#include <string>
#include <string_view>

#include "core/error.h"
#include "crypto/secret_bytes.h"

namespace corvane::secrets {

// Reads `secret.key`, creating it once when it does not exist. A key file of another length
// than 32 bytes, one that exists but cannot be read, and one that is not a regular file of
// the engine's user closed to group and others ("refusing {path}: {reason}") is an Io error
// and is left alone: replacing it would make every stored secret unreadable.
Result<crypto::SecretBytes> load_or_create_vault_key();

// Ai error "encrypt failed" when the cipher refuses (a key of another length than 32 bytes).
Result<std::string> encrypt_vault_secret(std::string_view key, std::string_view plaintext);
// Ai errors: "bad secret encoding: {}", "secret too short",
// "decrypt failed (wrong key or tampered secret)", "secret is not valid UTF-8".
Result<std::string> decrypt_vault_secret(std::string_view key, std::string_view stored);

}  // namespace corvane::secrets
