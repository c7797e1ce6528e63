#pragma once
// The one redaction routine of the engine: where registered secret values occur in a text or
// in a JSON value, and their replacement by "[secret-redacted:{label}]". Occurrences of
// different secrets that overlap (one value inside another, or two sharing bytes) are merged
// into one replaced range first, so no byte of any value survives. The gateway, its stream
// scanner, the journal, plugins and routing all redact through these functions. Pure
// functions over a list (or its automaton) that the caller snapshots, usually the current
// session scope's; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "secrets/secret_matcher.h"

namespace corvane::secrets {

struct SecretPathHits {
  std::string path;             // "$", "$.a[1]", "$.b.c": keys verbatim, indices in decimal
  std::vector<SecretHit> hits;  // never empty

  bool operator==(const SecretPathHits&) const = default;
};

// See `SecretMatcher::find`.
std::vector<SecretHit> find_secret_occurrences(std::span<const ScopedSecret> secrets, std::string_view text);

// Appends one record per string of `value` that holds a registered value, in walk order
// (depth first, members by ascending key, elements by index). Start the walk with "$".
void find_secrets_in_json(const json::Value& value, std::string_view path, std::span<const ScopedSecret> secrets,
                          std::vector<SecretPathHits>& out);
// The same with a matcher already built (`secret_matcher_for` keeps one per live list).
void find_secrets_in_json(const json::Value& value, std::string_view path, const SecretMatcher& matcher,
                          std::vector<SecretPathHits>& out);

// "[secret-redacted:{label}]"
std::string redaction_marker(std::string_view label);

// A stretch of text to replace by one marker: occurrences that overlap merged into one.
struct RedactedRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string label;  // of its first occurrence
};

// The occurrences in `text` sorted by start (stable, so equal starts keep the list's
// order), and the disjoint ranges they cover.
struct RedactionPlan {
  std::vector<SecretHit> hits;
  std::vector<RedactedRange> ranges;
};
RedactionPlan plan_redaction(const SecretMatcher& matcher, std::string_view text);

// Replaces `ranges` (disjoint, ascending, within the text) by their markers; returns where
// each marker starts in the changed text.
std::vector<std::size_t> apply_redaction(std::string& text, std::span<const RedactedRange> ranges);

// Redacts `text` in place; returns every occurrence found, sorted by start.
std::vector<SecretHit> redact_secrets_in_text(const SecretMatcher& matcher, std::string& text);
std::vector<SecretHit> redact_secrets_in_text(std::span<const ScopedSecret> secrets, std::string& text);

// What of a JSON value is redacted besides its strings.
enum class JsonRedaction {
  Strings,  // object keys, numbers, booleans and null are left as they are
  // Object keys too, and numbers whose text holds a value (the number becomes the redacted
  // text): for free-form values kept on disk, where a secret may sit anywhere.
  KeysNumbersAndStrings,
};

// Redacts `value` in place; returns the number of occurrences found and replaced.
std::uint64_t redact_secrets_in_json(const SecretMatcher& matcher, json::Value& value,
                                     JsonRedaction scope = JsonRedaction::Strings);
std::uint64_t redact_secrets_in_json(std::span<const ScopedSecret> secrets, json::Value& value);
// The strings of a record kept in its members' order (keys are the record's own names).
std::uint64_t redact_secrets_in_json(const SecretMatcher& matcher, json::Ordered& value);

}  // namespace corvane::secrets
