#pragma once
// Which invocations a plugin sees: `PluginMatcher`, a conjunction of up to seven criteria
// read from a definition's "matcher" object, tested against each `PluginEvent` at an attach
// point. An absent or empty criterion accepts everything, so a matcher with no criteria (or
// one that is not a JSON object at all) accepts every invocation.
//
// Parsing is lenient and never fails: words outside a vocabulary are ignored, "*" anywhere in
// a list means "any". Testing allocates nothing and compares bytes only, because it runs for
// every candidate plugin on the gateway's path. Plain values; safe to share once built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/policy/policy_config.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

using policy::ProvenanceKind;

// One entry of a "targets" or "operations" list: "fs.*" is the prefix "fs.", "*.read" the
// suffix ".read", anything else an exact text. Byte-wise and case-sensitive.
struct TargetPattern {
  enum class Kind : std::uint8_t { Prefix, Suffix, Exact };

  std::string text;
  Kind kind = Kind::Exact;

  bool matches(std::string_view candidate) const;
  bool operator==(const TargetPattern&) const = default;
};

// A set of enumeration codes as one bit per code; the vocabularies hold at most 14 values.
class CodeSet {
 public:
  template <typename Enum>
  void add(Enum value) { bits_ |= bit(static_cast<unsigned>(value)); }
  template <typename Enum>
  bool contains(Enum value) const { return (bits_ & bit(static_cast<unsigned>(value))) != 0; }
  bool empty() const { return bits_ == 0; }
  bool operator==(const CodeSet&) const = default;

 private:
  static std::uint32_t bit(unsigned code) { return std::uint32_t{1} << code; }
  std::uint32_t bits_ = 0;
};

struct PluginMatcher {
  std::optional<CodeSet> caller_types;                   // of CallerType
  std::optional<CodeSet> resource_classes;               // of ResourceClass
  std::optional<CodeSet> run_modes;                      // of RunMode
  std::optional<std::vector<std::string>> caller_public_ids;
  std::vector<TargetPattern> targets;
  std::vector<TargetPattern> operations;
  std::vector<ProvenanceKind> provenance;

  // Whether the matcher can see invocations of `resource_class` (the plugin table files the
  // plugin under every class this accepts).
  bool accepts_class(ResourceClass resource_class) const;
  bool operator==(const PluginMatcher&) const = default;
};

PluginMatcher parse_plugin_matcher(const json::Value& value);

// The seven criteria in order (caller types, resource classes, run modes, caller public ids,
// targets, operations, provenance), stopping at the first that fails. A present public-id
// criterion fails an event without a caller public id; a provenance criterion fails an
// intent without provenance entries.
bool plugin_matcher_accepts(const PluginMatcher& matcher, const PluginEvent& event);

}  // namespace corvane::invocation::plugins
