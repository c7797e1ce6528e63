#pragma once
// The engine's registration and keys, built once at boot and replaced whole after a
// re-registration (holders of the old record keep using it). Shared read-only between
// threads through a shared_ptr. `secret_key` is key material: never log or show it.

#include <filesystem>
#include <memory>
#include <string>

#include "crypto/secret_bytes.h"

namespace corvane::link {

struct EngineIdentity {
  std::string engine_id;
  std::string principal;
  std::string secret_key;  // the static X25519 secret, base64 text
  std::string public_key;  // its public half, base64 text
  std::string session_token;
  std::string broker_key;  // the registered broker key, base64 text; may be empty
  std::filesystem::path project_dir;
};

using EngineIdentityPtr = std::shared_ptr<const EngineIdentity>;

// The keys of one broker connection as they stand when a task starts: the broker key (the
// registered pin, or the welcome's key when none was registered; may be empty) and the
// forward-secret link key (32 bytes, or empty when none was agreed).
struct LinkKeys {
  std::string broker_key;
  crypto::SecretBytes link_key;
};

}  // namespace corvane::link
