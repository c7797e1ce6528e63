#pragma once
// The text of `patterns.json` written straight from the pattern store's tables, with no JSON
// tree in between: a store of ten thousand patterns and two hundred thousand counts is saved
// in one pass over sorted copies. The bytes are the ones the tree writer gives
// (`memory_document_text(persisted_patterns_json(...))`) for the same content, its count
// tables taken through `written_count_keys`, when no secret occurs in the document's own words
// (an action's kind, a stage, a time), which this writer never redacts. Pure; safe from any
// thread.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/pattern_records.h"

namespace corvane::secrets {
class SecretMatcher;
}

namespace corvane::memory {

// A count table copied into one block of key text, so that a table of a hundred thousand keys
// is copied under its lock with a handful of allocations instead of one per key.
class PatternCounts {
 public:
  struct Entry {
    std::size_t offset = 0;  // of the key in the block
    std::size_t length = 0;
    std::uint32_t count = 0;
  };

  void reserve(std::size_t entries, std::size_t key_bytes);
  void add(std::string_view key, std::uint32_t count);
  // Orders the entries by their keys' bytes (keys are unique, so the order is total).
  void sort_by_key();
  // Once sorted: entries with equal keys become one whose count is the sum of theirs, held at
  // 4294967295 as every count is.
  void merge_equal_keys();

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view key(const Entry& entry) const { return std::string_view(keys_).substr(entry.offset, entry.length); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::string keys_;
  std::vector<Entry> entries_;
};

// The pattern store's content as a save takes it: copies, the patterns in the table's order,
// each count list sorted by key with no key twice.
struct PatternTables {
  std::vector<BehaviorPattern> patterns;
  PatternCounts trigger_counts;
  PatternCounts cooccurrence_counts;
};

// `document`'s content in that form (its version is not part of it: the text is always
// version 1).
PatternTables pattern_tables_of(const PersistedPatterns& document);

// A sorted count table as the document holds it, or none when every key is written as it is.
// Count keys hold the words of turns, so each is redacted through `matcher` (when given) like
// any string value, and its faulty bytes are replaced as the JSON layer's writer replaces them.
// Two keys that come out equal are one observation key from then on: they become one entry
// with the sum of their counts (saturating), since the reader refuses a document that repeats
// a key and the sum keeps every observation the two counted.
std::optional<PatternCounts> written_count_keys(const PatternCounts& counts, const secrets::SecretMatcher* matcher);

// The version 1 document: every string value taken from turns and every count key redacted
// through `matcher` when one is given, count keys as `written_count_keys` gives them; text that is not valid
// UTF-8 has its faulty bytes replaced as the JSON layer's writer replaces them.
std::string pattern_document_text(const PatternTables& tables, const secrets::SecretMatcher* matcher);

}  // namespace corvane::memory
