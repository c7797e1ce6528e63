#pragma once
// Replaces every occurrence of a registered secret value with "[secret-redacted:{label}]",
// in a text or in every string of a JSON value (object keys, numbers, booleans and null are
// never touched). Occurrences of different secrets that overlap (one value inside another,
// or two sharing bytes) are merged into one replaced range first, so no byte of any value
// survives. Pure functions, safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/guards/secrets.h"
#include "core/json_fwd.h"

namespace corvane::invocation::guards {

// "[secret-redacted:{label}]"
std::string redaction_marker(std::string_view label);

// Redacts `text` in place. Returns every occurrence found, sorted by start (stable, so equal
// starts keep the secret list's order). A merged range carries the label of its first hit.
std::vector<SecretHit> redact_secrets_in_text(std::span<const ScopedSecret> secrets, std::string& text);

// Redacts every string of `value` in place; returns the number of occurrences found and
// replaced.
std::uint64_t redact_secrets_in_json(std::span<const ScopedSecret> secrets, json::Value& value);

}  // namespace corvane::invocation::guards
