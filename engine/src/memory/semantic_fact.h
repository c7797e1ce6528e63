#pragma once
// Semantic facts: short statements the memory has learned about the user and the work
// (preferences, conventions, API signatures, plain facts), each with a confidence and how often
// it was seen; and `semantic_facts.json`, the array of every fact ordered by id. A fact seen at
// least `kEstablishedSupport` times is established: only established facts reach prompts and
// listings. Records are plain values. The table functions expect the caller to hold the
// table's lock as named; everything else is pure and safe from any thread.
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

// The support from which a fact is established.
inline constexpr std::uint32_t kEstablishedSupport = 3;
// The most facts a table keeps after a recording; a loaded table may hold more until then.
inline constexpr std::size_t kSemanticFactCap = 512;

// "{category display}|{statement lower-cased, every run of other than letters and digits one
// blank, trimmed}|{scope or nothing}": «Preference|use tabs not spaces|» for the Preference
// «Use TABS -- not spaces!» without scope.
std::string semantic_fact_key(FactCategory category, std::string_view statement,
                              const std::optional<std::string>& scope);

json::Ordered semantic_fact_json(const SemanticFact& fact);
Result<SemanticFact> read_semantic_fact(const json::Ordered& value);

// One sighting of a preference statement, at `now`. A statement new to the table (by its
// Preference key without scope) becomes a fact at confidence 0.25 with support 0, keeping this
// text for good; then every sighting adds 1 to the support (saturating) and 0.2 to the
// confidence, up to 1.0, and an established fact holds at least 0.6. So a new statement reads
// 0.45, 0.65, 0.84999996 (established), then 1.0. Write lock held.
void record_preference_statement(SemanticFactTable& table, std::string_view statement, WallTime now);
// While more than `kSemanticFactCap` facts are held, removes the one of lowest confidence; on
// equal confidence the one updated earliest; on equal times the first met. A confidence that
// is not a number ties with any other. Write lock held.
void prune_semantic_facts(SemanticFactTable& table);
// The established facts of `category` that have no scope, or `scope`'s exactly, or any scope
// when none is asked; highest confidence first (one that is not a number ties), then by id.
// Read lock held.
std::vector<SemanticFact> established_facts_of_category(const SemanticFactTable& table, FactCategory category,
                                                        std::optional<std::string_view> scope);
// "Known facts & preferences:" and one line "- ({category display}) {statement}" per
// established fact of the scope, Preference first, then Convention, ApiSignature and Fact,
// joined by line feeds without a last one; empty when there is none. Read lock held.
std::string render_semantic_facts(const SemanticFactTable& table, std::optional<std::string_view> scope);

// Copies of every fact ordered by id (bytes). Read lock held.
std::vector<SemanticFact> sorted_semantic_facts(const SemanticFactTable& table);
// Empties the table, then files each fact under its key; a later fact with the key of an
// earlier one replaces it. Write lock held.
void replace_semantic_facts(SemanticFactTable& table, std::vector<SemanticFact> facts);

// The whole `semantic_facts.json` array for facts already in order; "[]" when none.
json::Ordered semantic_facts_document(const std::vector<SemanticFact>& facts);
Result<std::vector<SemanticFact>> read_semantic_facts_document(std::string_view text);

}  // namespace corvane::memory
