/*
 * Reads a definition's matcher object once into bit sets, id lists and text patterns, then tests
 * events against that parsed form. A criterion from which nothing usable was read is stored as
 * absent or empty, and the tests take that as acceptance. The criteria must all hold, while the
 * entries inside one criterion are alternatives. The enumerated criteria become bit sets, so
 * testing one takes a single mask.
 */
#include "invocation/plugins/plugin_matcher.h"

#include <algorithm>

namespace corvane::invocation::plugins {
namespace {

constexpr std::string_view kAny = "*";
// These counts bound the codes that code_of tries, starting at 0. With a count of 7 the codes 0 to
// 6 are known, so a caller type added as code 7 would be ignored in matchers until the count
// grows.
constexpr std::size_t kCallerTypeCount = 7;
constexpr std::size_t kRunModeCount = 3;

// The code of `word` among the `count` names that `name_of` gives, or none.
template <typename Enum, typename NameOf>
std::optional<Enum> code_of(std::string_view word, std::size_t count, NameOf name_of) {
  for (std::size_t code = 0; code < count; ++code) {
    // Trying codes by number relies on the enumeration running from 0 without gaps.
    if (name_of(static_cast<Enum>(code)) == word) return static_cast<Enum>(code);
  }
  return std::nullopt;
}

// A list of vocabulary words: "*" anywhere means any, unknown words and non-strings are
// ignored, and a list that adds nothing is absent too.
template <typename Enum, typename NameOf>
std::optional<CodeSet> read_code_set(const json::Value& matcher, const char* key, std::size_t count, NameOf name_of) {
  auto list = matcher.find(key);
  if (list == matcher.end() || !list->is_array() || list->empty()) return std::nullopt;
  CodeSet set;
  for (const json::Value& element : *list) {
    if (!element.is_string()) continue;
    const auto& word = element.get_ref<const std::string&>();
    // This drops the codes gathered so far, so it makes no difference where in the list the "*"
    // stands.
    if (word == kAny) return std::nullopt;
    if (auto code = code_of<Enum>(word, count, name_of)) set.add(*code);
  }
  // An empty set contains no code and would refuse every event, so it becomes absence. A
  // "runModes" list holding only an unknown word therefore accepts any run mode.
  if (set.empty()) return std::nullopt;
  return set;
}

std::optional<std::vector<std::string>> read_public_ids(const json::Value& matcher) {
  auto list = matcher.find("callerPublicIds");
  if (list == matcher.end() || !list->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const json::Value& element : *list) {
    if (!element.is_string()) continue;
    const auto& id = element.get_ref<const std::string&>();
    if (id == kAny) return std::nullopt;
    // Repeated ids are dropped and the first appearance keeps its place: a, b, a is stored as a,
    // b. The search is linear, as is the one made when an event is tested.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

TargetPattern read_pattern(std::string_view text) {
  // The trailing star is tested first, so a text with a star at both ends becomes a prefix whose
  // leading star is literal. A star in the middle is literal too: "a*b" is an exact text.
  if (!text.empty() && text.back() == '*') return {std::string(text.substr(0, text.size() - 1)), TargetPattern::Kind::Prefix};
  if (!text.empty() && text.front() == '*') return {std::string(text.substr(1)), TargetPattern::Kind::Suffix};
  return {std::string(text), TargetPattern::Kind::Exact};
}

std::vector<TargetPattern> read_patterns(const json::Value& matcher, const char* key) {
  std::vector<TargetPattern> patterns;
  auto list = matcher.find(key);
  if (list == matcher.end() || !list->is_array()) return patterns;
  for (const json::Value& element : *list) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (text == kAny) continue;
    patterns.push_back(read_pattern(text));
  }
  return patterns;
}

// "mcp:fs" reads as mcp: only the kind word before the first ':' counts.
std::vector<ProvenanceKind> read_provenance_kinds(const json::Value& matcher) {
  std::vector<ProvenanceKind> kinds;
  auto list = matcher.find("provenance");
  if (list == matcher.end() || !list->is_array()) return kinds;
  for (const json::Value& element : *list) {
    if (!element.is_string()) continue;
    std::string_view text = element.get_ref<const std::string&>();
    // Without a ':' find gives npos and substr keeps the whole text, so "mcp" and "mcp:fs" yield
    // the same kind. Words that do not parse are skipped.
    if (auto kind = policy::parse_provenance_kind(text.substr(0, text.find(':')))) kinds.push_back(*kind);
  }
  return kinds;
}

bool any_pattern_matches(const std::vector<TargetPattern>& patterns, std::string_view text) {
  // any_of over an empty list is false, so the case without patterns needs its own answer.
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const TargetPattern& pattern) { return pattern.matches(text); });
}

bool provenance_matches(const std::vector<ProvenanceKind>& wanted, const std::vector<Provenance>& carried) {
  if (wanted.empty()) return true;
  return std::any_of(carried.begin(), carried.end(), [&](const Provenance& entry) {
    return std::any_of(wanted.begin(), wanted.end(), [&](ProvenanceKind kind) {
      // The kinds are compared by number, so ProvenanceKind and the type of entry.kind must give
      // the same code to the same kind.
      return static_cast<std::uint8_t>(kind) == static_cast<std::uint8_t>(entry.kind);
    });
  });
}

}  // namespace

bool TargetPattern::matches(std::string_view candidate) const {
  switch (kind) {
    case Kind::Prefix:
      // The stored text has lost its star but keeps the dot: "fs.*" accepts "fs.read" and "fs.",
      // but not "fs".
      return candidate.starts_with(text);
    case Kind::Suffix:
      return candidate.ends_with(text);
    case Kind::Exact:
      return candidate == text;
  }
  return false;
}

bool PluginMatcher::accepts_class(ResourceClass resource_class) const {
  // plugin_matcher_accepts uses this same test, so filing a plugin by class and matching an event
  // cannot disagree.
  return !resource_classes || resource_classes->contains(resource_class);
}

PluginMatcher parse_plugin_matcher(const json::Value& value) {
  PluginMatcher matcher;
  if (!value.is_object()) return matcher;
  matcher.caller_types = read_code_set<CallerType>(value, "callerTypes", kCallerTypeCount, caller_type_name);
  matcher.resource_classes = read_code_set<ResourceClass>(value, "resourceClasses", kResourceClassCount, resource_class_name);
  matcher.run_modes = read_code_set<RunMode>(value, "runModes", kRunModeCount, run_mode_name);
  matcher.caller_public_ids = read_public_ids(value);
  matcher.targets = read_patterns(value, "targets");
  matcher.operations = read_patterns(value, "operations");
  matcher.provenance = read_provenance_kinds(value);
  return matcher;
}

bool plugin_matcher_accepts(const PluginMatcher& matcher, const PluginEvent& event) {
  if (matcher.caller_types && !matcher.caller_types->contains(event.principal.type)) return false;
  if (!matcher.accepts_class(event.target.resource_class)) return false;
  if (matcher.run_modes && !matcher.run_modes->contains(event.principal.run_mode)) return false;
  if (matcher.caller_public_ids) {
    // A listed id can only be compared with a known one, so an event without a public id is
    // refused before the dereference below.
    if (!event.principal.public_id) return false;
    const auto& ids = *matcher.caller_public_ids;
    if (std::find(ids.begin(), ids.end(), *event.principal.public_id) == ids.end()) return false;
  }
  if (!any_pattern_matches(matcher.targets, event.target.id)) return false;
  if (!any_pattern_matches(matcher.operations, event.target.operation)) return false;
  return provenance_matches(matcher.provenance, event.intent.provenance);
}

}  // namespace corvane::invocation::plugins
