#pragma once
// Fetching the roles pack from the product's release service: the registry document of the
// roles channel, then the pack it names and the pack's minisign signature, verified with the
// built-in key before anything is returned. Also where the release service and the trusted
// signing key come from: the pinned origin (overridable outside production only) and the
// built-in key, which tests replace through `ScopedRolesPackTrust`, never through the
// environment or a file.
//
// Every call builds its own HTTP client; safe from any thread.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "roles/catalog/roles_pack.h"

namespace corvane::roles {

inline constexpr std::size_t kRegistryMaxBytes = 64 * 1024;
inline constexpr std::size_t kSignatureMaxBytes = 64 * 1024;
inline constexpr std::size_t kPackMaxBytes = 32 * 1024 * 1024;

struct RegistryArtifact {
  std::string url;       // requested unchanged
  std::string checksum;  // as `roles_pack_digest` writes it; empty when absent
};

struct RegistryRelease {
  std::vector<RegistryArtifact> artifacts;  // only the first is used
  // None (absent or null): the first artifact's URL with ".minisig" appended.
  std::optional<std::string> signature_url;
};

// Unknown keys are ignored; a repeated key, a value of the wrong type or anything after the
// document is a Serialization error.
Result<RegistryRelease> decode_registry_release(std::string_view text);

// What verifies a pack and where the release service is.
struct RolesPackTrust {
  std::string public_key;  // 32-byte Ed25519 key
  std::string key_id;      // the 8 bytes a signature must carry
  // Set only by tests; none: `roles_release_origin` decides.
  std::optional<std::string> origin;
};

// The built-in key and key id, or the test's while a `ScopedRolesPackTrust` lives.
std::shared_ptr<const RolesPackTrust> roles_pack_trust();

// Replaces the trusted key (and optionally the origin) for its lifetime; not nested.
class ScopedRolesPackTrust {
 public:
  explicit ScopedRolesPackTrust(RolesPackTrust trust);
  ~ScopedRolesPackTrust();
  ScopedRolesPackTrust(const ScopedRolesPackTrust&) = delete;
  ScopedRolesPackTrust& operator=(const ScopedRolesPackTrust&) = delete;
};

// The release service's origin, without a trailing "/": CORVANE_RELEASES_API when set, else
// CORVANE_ROLES_CDN; blank or unset, the pinned origin. A production engine uses the pinned
// origin always and warns "[role_rules] CORVANE_RELEASES_API/CORVANE_ROLES_CDN override
// REFUSED (production build) — using the pinned origin" when a value was given.
std::string roles_release_origin();

struct SyncedPack {
  RolesPack pack;
  std::string bytes;      // exactly the bytes that were verified
  std::string signature;  // the signature text that verified them
};

// GETs "{origin}/v1/roles/stable/latest", the first artifact and its signature, one after
// another with one client, and verifies the pack against engine version "0.0.1" and the
// trusted key. Fetch errors: "{url}: {cause}" for a request that fails, "registry decode: {}",
// "registry release carries no artifact"; only the registry's status is looked at. A body
// over its cap (registry and signature 64 KiB, pack 32 MiB), a stalled transfer, a URL that is
// neither https nor loopback http, or a redirect (never followed) fails. Nothing is retried.
RolesPackResult<SyncedPack> sync_roles_pack(std::stop_token stop = {});

}  // namespace corvane::roles
