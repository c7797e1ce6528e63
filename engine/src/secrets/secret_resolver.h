#pragma once
// Secret references in a published configuration: "${NAME}" inside any JSON string stands
// for the secret NAME, taken from the process environment, else from the local vault of the
// configuration being applied. Every value put in is registered with the current session's
// secret scope, so it is redacted wherever it shows up later. An entry that still lacks a
// secret is switched off ("disabled": true).
//
// Names in the engine's own "CORVANE_" namespace never resolve: a published document must
// not be able to route the engine's account key or other settings into a URL or header it
// controls. Stateless apart from the per-thread vault scope held while a configuration is
// collected; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::secrets {

// Whether `text` holds at least one reference that substitution acts on.
bool contains_secret_ref(std::string_view text);

// The outcome of substituting one string: the new text, or the first name that could not be
// resolved (the string is then left as it was).
struct MissingSecret {
  std::string name;
  bool operator==(const MissingSecret&) const = default;
};
using InterpolationResult = std::variant<std::string, MissingSecret>;

InterpolationResult interpolate_secret_refs(std::string_view text);

// Substitutes in every string of `value` (depth first, object members in byte order) and
// appends to `missing` the name that stopped each string that could not be substituted.
void resolve_secret_refs_in_json(json::Value& value, std::vector<std::string>& missing);

// The secret values held process-wide for seeding a session scope. The engine keeps no such
// store (each value is registered in the current session scope as it is resolved), so the
// list is empty.
std::vector<std::string> resolved_secret_values();

// True for names the engine keeps for itself, which references never resolve.
bool is_reserved_secret_name(std::string_view name);

}  // namespace corvane::secrets
