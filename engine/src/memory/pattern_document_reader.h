#pragma once
// Reading `patterns.json` straight from its text into the document's tables, with no JSON tree
// of every count in between: a store of ten thousand patterns and two hundred thousand counts
// is what a configuration's boot waits for. It reads the form the pattern store writes (records
// as objects, in any member order, with unknown members skipped) and gives exactly what the tree
// reader gives for it; anything else (a record as an array, a number out of range, a repeated
// key, any fault) it leaves to the tree reader, which accepts it or says what is wrong. Pure;
// safe from any thread.

#include <optional>
#include <string_view>

#include "memory/pattern_records.h"

namespace corvane::memory {

// The document, or none when the text is not in the written form (or not valid at all).
std::optional<PersistedPatterns> read_written_patterns(std::string_view text);

}  // namespace corvane::memory
