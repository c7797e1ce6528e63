#pragma once
// Semantic facts: short statements the memory has learned about the user and the work
// (preferences, conventions, API signatures, plain facts), each with a confidence and how often
// it was seen; and `semantic_facts.json`, the array of every fact ordered by id. Records are
// plain values. The table functions expect the caller to hold the table's lock as named;
// everything else is pure and safe from any thread.
//
// Reading one fact: every key is required but "scope" (absent or null: none); keys not listed
// are skipped; a key twice fails; "category" is one of the four JSON names exactly;
// "supportCount" an integer from 0 to 4294967295; times with any offset, kept in UTC. A fact
// may also come as an array of its eight values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time_format.h"
#include "memory/seeded_table.h"

namespace corvane::memory {

enum class FactCategory : std::uint8_t { Preference = 0, Convention = 1, ApiSignature = 2, Fact = 3 };

// "preference", "convention", "apiSignature", "fact".
std::string_view fact_category_json_name(FactCategory category);
// "Preference", "Convention", "ApiSignature", "Fact": in fact keys and rendered lines.
std::string_view fact_category_display_name(FactCategory category);

struct SemanticFact {
  std::string id;  // a new fact's is a hyphenated lower-case UUID v4
  FactCategory category = FactCategory::Preference;
  std::string statement;             // as first seen, not normalised
  std::optional<std::string> scope;  // none: everywhere
  float confidence = 0;
  std::uint32_t support_count = 0;
  WallTime created_at{};
  WallTime updated_at{};

  bool operator==(const SemanticFact&) const = default;
};

// The facts table: fact key to fact.
using SemanticFactTable = SeededTable<SemanticFact>;

// "{category display}|{statement lower-cased, every run of other than letters and digits one
// blank, trimmed}|{scope or nothing}": «Preference|use tabs not spaces|» for the Preference
// «Use TABS -- not spaces!» without scope.
std::string semantic_fact_key(FactCategory category, std::string_view statement,
                              const std::optional<std::string>& scope);

json::Ordered semantic_fact_json(const SemanticFact& fact);
Result<SemanticFact> read_semantic_fact(const json::Ordered& value);

// Copies of every fact ordered by id (bytes). Read lock held.
std::vector<SemanticFact> sorted_semantic_facts(const SemanticFactTable& table);
// Empties the table, then files each fact under its key; a later fact with the key of an
// earlier one replaces it. Write lock held.
void replace_semantic_facts(SemanticFactTable& table, std::vector<SemanticFact> facts);

// The whole `semantic_facts.json` array for facts already in order; "[]" when none.
json::Ordered semantic_facts_document(const std::vector<SemanticFact>& facts);
Result<std::vector<SemanticFact>> read_semantic_facts_document(std::string_view text);

}  // namespace corvane::memory
