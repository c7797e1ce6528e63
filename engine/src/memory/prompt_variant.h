#pragma once
// Prompt variants: alternative instructions for a named prompt slot, with how often each was
// tried and succeeded; and `prompt_variants.json`, the array of every variant ordered by slot,
// then id. The memory keeps, saves and clears them; nothing here creates one or changes its
// counts. Records are plain values; the table functions expect the caller to hold the table's
// lock as named; everything else is pure.
//
// Reading one variant: all seven keys are required; keys not listed are skipped; a key twice
// fails; it may also come as an array of its seven values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time_format.h"
#include "memory/seeded_table.h"

namespace corvane::memory {

struct PromptVariant {
  std::string id;
  std::string slot;  // the prompt slot it is an alternative for
  std::string instruction;
  std::uint32_t trials = 0;
  std::uint32_t successes = 0;
  WallTime created_at{};
  WallTime updated_at{};

  bool operator==(const PromptVariant&) const = default;
};

// The prompt-variants table: slot to its variants in the order they were added.
using PromptVariantTable = SeededTable<std::vector<PromptVariant>>;

json::Ordered prompt_variant_json(const PromptVariant& variant);
Result<PromptVariant> read_prompt_variant(const json::Ordered& value);

// Copies of every variant of every slot, ordered by slot, then id (bytes). Read lock held.
std::vector<PromptVariant> sorted_prompt_variants(const PromptVariantTable& table);
// Empties the table, then appends each variant to its slot's list in order. Write lock held.
void replace_prompt_variants(PromptVariantTable& table, std::vector<PromptVariant> variants);

// The whole `prompt_variants.json` array for variants already in order; "[]" when none.
json::Ordered prompt_variants_document(const std::vector<PromptVariant>& variants);
Result<std::vector<PromptVariant>> read_prompt_variants_document(std::string_view text);

}  // namespace corvane::memory
