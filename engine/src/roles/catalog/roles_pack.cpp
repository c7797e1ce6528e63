/*
 * Reads a roles pack from its bytes and decides whether this engine may use it.
 * `verify_roles_pack` runs the whole chain and turns each failure into a `RolesPackError` of the
 * matching kind. `parse_roles_pack` is also called alone for a cached pack, so it checks the
 * document's shape but not its product, its version bounds or the rules for a role. Inside it, the
 * record reader hands fields by index to `read_pack_field`.
 */
#include "roles/catalog/roles_pack.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "core/version_compare.h"
#include "roles/catalog/minisign_check.h"
#include "roles/catalog/role_catalog.h"

namespace corvane::roles {
namespace {

// The order must match `kPackFields`, and `kMaxCli` is also used as a bit position in the shape
// below.
enum PackField : std::size_t { kSchemaVersion, kProduct, kPackVersion, kMinCli, kMaxCli, kRoles };
constexpr std::array<std::string_view, 6> kPackFields = {"schemaVersion", "product", "packVersion",
                                                         "minCli",        "maxCli",  "roles"};
// The mask is 1 << 4, so `maxCli` alone may be absent. Unknown keys are refused, so a pack that
// gains a key does not read until it is added here.
constexpr json::RecordShape kPackShape{.what = "struct RolesPack",
                                       .fields = kPackFields,
                                       .array_min = kPackFields.size(),
                                       .defaulted = 1u << kMaxCli,
                                       .unknown = json::UnknownKeys::Refuse};

// The first role that does not read fails the whole pack; an empty array gives no roles and is
// accepted.
Result<std::vector<RoleRuleSet>> read_roles(const json::Ordered& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<RoleRuleSet> roles;
  roles.reserve(value.size());
  for (const json::Ordered& element : value) {
    CORVANE_TRY(role, role_rule_set_in_text(element));
    roles.push_back(std::move(role));
  }
  return roles;
}

Result<void> read_pack_field(RolesPack& pack, std::size_t index, const json::Ordered& field) {
  switch (index) {
    case kSchemaVersion: {
      // The limit is passed to the reader so that the cast below loses nothing: 4294967296 would
      // otherwise wrap to 0.
      CORVANE_TRY(number, json::read_unsigned(field, "", std::numeric_limits<std::uint32_t>::max(), "u32"));
      pack.schema_version = static_cast<std::uint32_t>(number);
      break;
    }
    case kProduct: CORVANE_TRY_ASSIGN(pack.product, json::read_string(field, "")); break;
    case kPackVersion: CORVANE_TRY_ASSIGN(pack.pack_version, json::read_string(field, "")); break;
    case kMinCli: CORVANE_TRY_ASSIGN(pack.min_cli, json::read_string(field, "")); break;
    case kMaxCli:
      // An explicit null means the same as an absent key: no upper bound.
      if (field.is_null()) {
        pack.max_cli.reset();
      } else {
        CORVANE_TRY_ASSIGN(pack.max_cli, json::read_string(field, ""));
      }
      break;
    default: CORVANE_TRY_ASSIGN(pack.roles, read_roles(field)); break;
  }
  return {};
}

Result<RolesPack> read_pack(const json::Ordered& value) {
  CORVANE_TRY(record, json::RecordFields<json::Ordered>::open(value, kPackShape, json::RecordSource::Text));
  RolesPack pack;
  CORVANE_CHECK(record.each(
      [&](std::size_t index, const json::Ordered& field) -> Result<void> { return read_pack_field(pack, index, field); }));
  CORVANE_CHECK(record.require_present());
  return pack;
}

}  // namespace

std::string RolesPackError::display() const {
  switch (kind) {
    case Kind::Signature: return fmt::format("roles-pack SIGNATURE verification failed: {}", message);
    case Kind::Integrity: return fmt::format("roles-pack integrity check failed: expected {}, got {}", expected, got);
    case Kind::Incompatible:
      return fmt::format("roles-pack {} incompatible with engine {} ({})", pack_version, engine_version, reason);
    case Kind::Malformed: return fmt::format("malformed roles pack: {}", message);
    // Leaves the switch for the return below, so every path through the function returns a string.
    case Kind::Fetch: break;
  }
  return fmt::format("roles-pack fetch failed: {}", message);
}

// The prefix is part of the value compared in `verify_roles_pack`: an expected checksum given as
// bare hex or in upper case does not match.
std::string roles_pack_digest(std::string_view bytes) { return "sha256:" + to_hex(sha256(bytes)); }

Result<RolesPack> parse_roles_pack(std::string_view bytes) {
  CORVANE_TRY(value, json::parse_ordered(bytes));
  auto pack = read_pack(value);
  // `read_pack` sees parsed values, not text, so the position of its error is worked out here from
  // the original bytes.
  if (!pack) return fail(json::place_in(bytes, pack.error()));
  return pack;
}

RolesPackResult<void> check_pack_compat(const RolesPack& pack, std::string_view engine_version) {
  // With engine 0.0.1, a minimum of 0.0.1 compares as 0 and passes, while 0.0.2 is refused. The
  // lower bound is tested first, so it gives the reason when both fail.
  if (compare_versions(engine_version, pack.min_cli) < 0) {
    return tl::unexpected(RolesPackError::incompatible(pack.pack_version, std::string(engine_version),
                                                       fmt::format("requires >= {}", pack.min_cli)));
  }
  if (pack.max_cli && !pack.max_cli->empty() && compare_versions(engine_version, *pack.max_cli) > 0) {
    return tl::unexpected(RolesPackError::incompatible(pack.pack_version, std::string(engine_version),
                                                       fmt::format("requires <= {}", *pack.max_cli)));
  }
  return {};
}

RolesPackResult<RolesPack> verify_roles_pack(std::string_view bytes, std::string_view signature_text,
                                             std::string_view expected_checksum, std::string_view engine_version,
                                             std::string_view public_key, std::string_view key_id) {
  // The signature covers the raw bytes, so it and the checksum are checked before the JSON is
  // parsed; a pack that fails either never reaches the reader.
  if (auto problem = verify_minisign(bytes, signature_text, public_key, key_id)) {
    return tl::unexpected(RolesPackError::signature(std::move(*problem)));
  }
  std::string digest = roles_pack_digest(bytes);
  if (digest != expected_checksum) {
    return tl::unexpected(RolesPackError::integrity(std::string(expected_checksum), std::move(digest)));
  }
  auto pack = parse_roles_pack(bytes);
  if (!pack) return tl::unexpected(RolesPackError::malformed(pack.error().message()));
  if (pack->product != "roles") {
    return tl::unexpected(RolesPackError::malformed(fmt::format("product '{}' is not 'roles'", pack->product)));
  }
  // Tested before the roles, so a pack meant for another engine is reported as incompatible even
  // if one of its roles would also fail.
  if (auto compatible = check_pack_compat(*pack, engine_version); !compatible) return tl::unexpected(compatible.error());
  // Each role is checked alone, so a repeated id is not noticed here; `add_role_to_catalog`
  // refuses it.
  for (const RoleRuleSet& role : pack->roles) {
    if (auto problem = validate_role(role)) return tl::unexpected(RolesPackError::malformed(std::move(*problem)));
  }
  return std::move(*pack);
}

}  // namespace corvane::roles
