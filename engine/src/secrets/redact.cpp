/*
 * Finds secret values in text and JSON and swaps them for markers. The text routine plans merged
 * ranges and then applies them; the JSON walkers call it for each string and add up the hits. The
 * overloads taking a plain list build a matcher per call and leave early when the list is empty,
 * so repeated callers do better to pass a matcher.
 */
#include "secrets/redact.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace corvane::secrets {
namespace {

// `path` names `value` while it is searched: each level appends its own step and takes it off
// again, so the walk builds no path text for the many strings that hold no secret.
void find_in_json(const SecretMatcher& matcher, const json::Value& value, std::string& path,
                  std::vector<SecretPathHits>& out) {
  // Cutting back to this length undoes one step. For {"a":["x","key"]} started at "$", the path
  // grows to "$.a", then "$.a[1]" for the second element, and ends as "$" again.
  const std::size_t parent_length = path.size();
  if (value.is_string()) {
    auto hits = matcher.find(value.get_ref<const std::string&>());
    if (!hits.empty()) out.push_back({path, std::move(hits)});
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      fmt::format_to(std::back_inserter(path), "[{}]", i);
      find_in_json(matcher, value[i], path, out);
      path.resize(parent_length);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      path += '.';
      path += key;
      find_in_json(matcher, member, path, out);
      path.resize(parent_length);
    }
  }
}

// Two keys may redact to the same text; the later one gets a counter so neither member is
// lost.
std::string unused_key(const json::Value& object, std::string key) {
  if (!object.contains(key)) return key;
  // The first taker keeps the plain text, so counting starts at 2: three keys that redact to `k`
  // become `k`, `k#2` and `k#3`.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}#{}", key, n);
    if (!object.contains(candidate)) return candidate;
  }
}

std::uint64_t redact_everywhere(const SecretMatcher& matcher, json::Value& value) {
  if (value.is_string()) return redact_secrets_in_text(matcher, value.get_ref<std::string&>()).size();
  if (value.is_number()) {
    // A number is searched as its JSON text: with 234 registered, 12345 turns into the string
    // "1[secret-redacted:label]5". Without a hit it stays a number.
    std::string text = value.dump();
    std::uint64_t count = redact_secrets_in_text(matcher, text).size();
    if (count > 0) value = std::move(text);
    return count;
  }
  std::uint64_t count = 0;
  if (value.is_array()) {
    for (json::Value& element : value) count += redact_everywhere(matcher, element);
  } else if (value.is_object()) {
    // Keys of an object cannot be changed in place, so the members move into a new one under their
    // redacted names.
    json::Value rebuilt = json::Value::object();
    for (auto member = value.begin(); member != value.end(); ++member) {
      std::string name = member.key();
      count += redact_secrets_in_text(matcher, name).size();
      count += redact_everywhere(matcher, member.value());
      name = unused_key(rebuilt, std::move(name));
      rebuilt[name] = std::move(member.value());
    }
    value = std::move(rebuilt);
  }
  return count;
}

// Serves both the key-sorted and the order-keeping JSON type; keys are not searched, and numbers,
// booleans and null count 0.
template <typename J>
std::uint64_t redact_strings(const SecretMatcher& matcher, J& value) {
  if (value.is_string()) return redact_secrets_in_text(matcher, value.template get_ref<std::string&>()).size();
  std::uint64_t count = 0;
  if (value.is_array() || value.is_object()) {
    for (J& element : value) count += redact_strings(matcher, element);
  }
  return count;
}

}  // namespace

std::vector<SecretHit> find_secret_occurrences(std::span<const ScopedSecret> secrets, std::string_view text) {
  if (secrets.empty()) return {};
  return SecretMatcher(secrets).find(text);
}

void find_secrets_in_json(const json::Value& value, std::string_view path, std::span<const ScopedSecret> secrets,
                          std::vector<SecretPathHits>& out) {
  if (secrets.empty()) return;
  find_secrets_in_json(value, path, SecretMatcher(secrets), out);
}

void find_secrets_in_json(const json::Value& value, std::string_view path, const SecretMatcher& matcher,
                          std::vector<SecretPathHits>& out) {
  if (matcher.empty()) return;
  std::string walked(path);
  find_in_json(matcher, value, walked, out);
}

std::string redaction_marker(std::string_view label) { return fmt::format("[secret-redacted:{}]", label); }

RedactionPlan plan_redaction(const SecretMatcher& matcher, std::string_view text) {
  RedactionPlan plan;
  plan.hits = matcher.find(text);
  // The merge below compares each hit with the last range alone, which suffices because starts
  // ascend.
  std::stable_sort(plan.hits.begin(), plan.hits.end(),
                   [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  // Replacing the raw hits one by one would misplace every hit that overlaps one already
  // replaced and leave bytes of its value behind, so overlapping hits become one range.
  for (const SecretHit& hit : plan.hits) {
    // Hits 2 to 6 and 4 to 9 give one range 2 to 9 under the first label, and a hit inside the
    // last range leaves its end alone. The test is strict, so 0 to 3 and 3 to 5, which merely
    // touch, stay two ranges with a marker each.
    if (!plan.ranges.empty() && hit.start < plan.ranges.back().end) {
      plan.ranges.back().end = std::max(plan.ranges.back().end, hit.end);
    } else {
      plan.ranges.push_back({hit.start, hit.end, hit.name});
    }
  }
  return plan;
}

std::vector<std::size_t> apply_redaction(std::string& text, std::span<const RedactedRange> ranges) {
  std::string out;
  std::vector<std::size_t> marker_starts;
  marker_starts.reserve(ranges.size());
  // `copied` is the input offset already dealt with. For "ab123cd" and range 2 to 5, "ab" is
  // copied, the marker starts at 2 and copying resumes at 5 with "cd". Ranges out of order would
  // break the subtraction.
  std::size_t copied = 0;
  for (const RedactedRange& range : ranges) {
    out.append(text, copied, range.start - copied);
    marker_starts.push_back(out.size());
    out += redaction_marker(range.label);
    copied = range.end;
  }
  if (ranges.empty()) return marker_starts;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return marker_starts;
}

std::vector<SecretHit> redact_secrets_in_text(const SecretMatcher& matcher, std::string& text) {
  RedactionPlan plan = plan_redaction(matcher, text);
  apply_redaction(text, plan.ranges);
  // The hits keep the offsets of the text before replacement, so they do not index the redacted
  // `text`.
  return std::move(plan.hits);
}

std::vector<SecretHit> redact_secrets_in_text(std::span<const ScopedSecret> secrets, std::string& text) {
  if (secrets.empty()) return {};
  return redact_secrets_in_text(SecretMatcher(secrets), text);
}

std::uint64_t redact_secrets_in_json(const SecretMatcher& matcher, json::Value& value, JsonRedaction scope) {
  if (matcher.empty()) return 0;
  return scope == JsonRedaction::Strings ? redact_strings(matcher, value) : redact_everywhere(matcher, value);
}

std::uint64_t redact_secrets_in_json(const SecretMatcher& matcher, json::Ordered& value) {
  if (matcher.empty()) return 0;
  return redact_strings(matcher, value);
}

std::uint64_t redact_secrets_in_json(std::span<const ScopedSecret> secrets, json::Value& value) {
  if (secrets.empty()) return 0;
  return redact_secrets_in_json(SecretMatcher(secrets), value);
}

}  // namespace corvane::secrets
