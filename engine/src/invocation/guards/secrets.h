#pragma once
// Where registered secret values occur in a text or in the strings of a JSON value, with
// byte ranges and, for JSON, the path of each string ("$.messages[2]"). A hit names its
// secret by label only; the value never leaves the caller's list. Pure functions over a
// secret list the caller snapshots (usually the current session scope's), safe from any
// thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/session_scope.h"
#include "core/json_fwd.h"

namespace corvane::invocation::guards {

using corvane::secrets::ScopedSecret;

struct SecretHit {
  std::string name;        // the secret's label
  std::size_t start = 0;   // first byte of the occurrence
  std::size_t end = 0;     // one past its last byte

  bool operator==(const SecretHit&) const = default;
};

struct SecretPathHits {
  std::string path;             // "$", "$.a[1]", "$.b.c": keys verbatim, indices in decimal
  std::vector<SecretHit> hits;  // never empty

  bool operator==(const SecretPathHits&) const = default;
};

// Grouped by secret in list order, left to right within one secret. Occurrences of one
// secret never overlap each other; those of different secrets may. Empty values are skipped.
std::vector<SecretHit> find_secret_occurrences(std::span<const ScopedSecret> secrets, std::string_view text);

// Appends one record per string of `value` that holds a registered value, in walk order
// (depth first, members by ascending key, elements by index). Start the walk with "$".
void find_secrets_in_json(const json::Value& value, std::string_view path, std::span<const ScopedSecret> secrets,
                          std::vector<SecretPathHits>& out);

}  // namespace corvane::invocation::guards
