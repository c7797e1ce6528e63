#pragma once
// The prompt block of a bound role: its overlay, ordered task flow, constraints, output
// contract, quality gates, tool hint and an optional customer overlay, rendered as advisory
// text fenced as untrusted role data. A role whose texts carry an instruction-override phrase,
// whose overlay is too long or whose block would be too long is refused as a whole; every text
// taken from the role (its version and tool names too) has its fence markers defanged, so
// nothing inside can close the fence. A customer overlay that is too long or carries a phrase
// is dropped with a warning and the block is rendered without it.
//
// Pure apart from that warning; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "roles/retrieval/lint_violation.h"
#include "roles/role_record.h"

namespace corvane::roles {

// Byte limits: the role's own overlay, the customer overlay, and the whole block.
inline constexpr std::size_t kMaxBaseOverlayBytes = 4096;
inline constexpr std::size_t kMaxCustomerOverlayBytes = 2048;
inline constexpr std::size_t kMaxRoleBlockBytes = 8192;

inline constexpr std::string_view kRoleBlockOpen = "[BEGIN UNTRUSTED ROLE DATA";
inline constexpr std::string_view kRoleBlockClose = "[END UNTRUSTED ROLE DATA]";

// The block, or the first rule the role breaks: an override phrase (the phrase as found) in
// the overlay, in a step's action or label, a constraint, the output contract or a quality
// gate, in that order; "base promptOverlay {} bytes > 4096"; "rendered fragment {} bytes >
// 8192". The customer overlay's warning goes to "corvane_engine::cli::role_rules::overlay".
tl::expected<std::string, LintViolation> render_role_block(const RoleRuleSet& role,
                                                          const std::optional<std::string>& customer_overlay);

}  // namespace corvane::roles
