#pragma once
// The roles pack: the one JSON document that carries the engine's built-in roles, published
// by the release service with a detached minisign signature and a SHA-256 checksum. Here are
// its reader, its error and the checks a pack passes before any role of it is used: the
// signature, the checksum, the document's shape, its product, the engine versions it accepts
// and every role. Fetching it is `roles/pack_sync`. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "roles/role_record.h"

namespace corvane::roles {

// The engine version a pack's bounds are compared with.
inline constexpr std::string_view kRolesEngineVersion = "0.0.1";

struct RolesPack {
  std::uint32_t schema_version = 0;  // read, not checked
  std::string product;               // "roles"
  std::string pack_version;
  std::string min_cli;
  std::optional<std::string> max_cli;  // none or empty: no upper bound
  std::vector<RoleRuleSet> roles;      // in pack order
};

struct RolesPackError {
  enum class Kind { Signature, Integrity, Incompatible, Malformed, Fetch };

  Kind kind = Kind::Fetch;
  std::string message;         // Signature, Malformed, Fetch
  std::string expected, got;   // Integrity
  std::string pack_version, engine_version, reason;  // Incompatible

  static RolesPackError signature(std::string message) { return {Kind::Signature, std::move(message), {}, {}, {}, {}, {}}; }
  static RolesPackError integrity(std::string expected, std::string got) {
    return {Kind::Integrity, {}, std::move(expected), std::move(got), {}, {}, {}};
  }
  static RolesPackError incompatible(std::string pack, std::string engine, std::string reason) {
    return {Kind::Incompatible, {}, {}, {}, std::move(pack), std::move(engine), std::move(reason)};
  }
  static RolesPackError malformed(std::string message) { return {Kind::Malformed, std::move(message), {}, {}, {}, {}, {}}; }
  static RolesPackError fetch(std::string message) { return {Kind::Fetch, std::move(message), {}, {}, {}, {}, {}}; }

  // "roles-pack SIGNATURE verification failed: {}", "roles-pack integrity check failed:
  // expected {}, got {}", "roles-pack {} incompatible with engine {} ({})", "malformed roles
  // pack: {}", "roles-pack fetch failed: {}".
  std::string display() const;
};

template <typename T>
using RolesPackResult = tl::expected<T, RolesPackError>;

// "sha256:" and the lower-case hex SHA-256 of the bytes.
std::string roles_pack_digest(std::string_view bytes);

// The strict reader: the six keys only, none twice, the required ones present, nothing but
// white space after the object. Serialization errors end with "at line {} column {}".
Result<RolesPack> parse_roles_pack(std::string_view bytes);

// Incompatible ("requires >= {min}", "requires <= {max}") when `engine_version` lies outside
// the pack's bounds; either bound itself is inside.
RolesPackResult<void> check_pack_compat(const RolesPack& pack, std::string_view engine_version);

// Signature, checksum (byte for byte), reader, product "roles", engine bounds and every role,
// in that order; the first failure is returned.
RolesPackResult<RolesPack> verify_roles_pack(std::string_view bytes, std::string_view signature_text,
                                             std::string_view expected_checksum, std::string_view engine_version,
                                             std::string_view public_key, std::string_view key_id);

}  // namespace corvane::roles
