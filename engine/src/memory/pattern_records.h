#pragma once
// The JSON form of behaviour patterns and of `patterns.json`, the document the pattern store
// writes: {"version", "patterns", "triggerCounts", "cooccurrenceCounts"}. Records are written
// with their keys in declaration order, an action's "kind" first, the keys of its "args"
// objects in byte order, and times in UTC ending in "Z". Pure; safe from any thread.
//
// Reading: keys are exact; keys a record does not define are skipped; a key given twice fails
// the document; a missing required field fails naming it; "lastApplied" is null and "scope"
// "global" when absent; an action's "kind" may stand anywhere in its object; counts are
// integers from 0 to 4294967295. A record may also come as an array of its values in order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "memory/behavior_pattern.h"

namespace corvane::memory {

// The scope of a trigger read without one.
std::string default_pattern_scope();

json::Ordered behavior_pattern_json(const BehaviorPattern& pattern);
Result<BehaviorPattern> read_behavior_pattern(const json::Ordered& value);

// A count table as a document holds it: by key.
using CountMap = std::map<std::string, std::uint32_t>;

// The content of `patterns.json`. The writers always write version 1; a document read without
// "version" has version 0 (whoever loads it decides what a stale version means).
struct PersistedPatterns {
  std::uint32_t version = 1;
  std::vector<BehaviorPattern> patterns;
  std::map<std::string, std::uint32_t> trigger_counts;
  std::map<std::string, std::uint32_t> cooccurrence_counts;

  bool operator==(const PersistedPatterns&) const = default;
};

json::Ordered persisted_patterns_json(const PersistedPatterns& document);
// Every member may be absent: no version reads as 0, no patterns or counts as empty. The text
// is read straight into the tables when it is in the form the store writes
// (memory/pattern_document_reader.h), through a JSON tree otherwise, so that every error is the
// tree reader's.
Result<PersistedPatterns> read_persisted_patterns(std::string_view text);
// The same read through a JSON tree of the whole document, whatever its form.
Result<PersistedPatterns> read_persisted_patterns_tree(std::string_view text);

}  // namespace corvane::memory
