/*
 * Converts prompt variants to and from JSON and moves them between a flat list and the table
 * grouped by slot. For a save, the table is flattened and sorted, then written as an array; for a
 * load, the text is read into a list that refills the table. The field names, their enum and the
 * reader's switch share one order.
 */
#include "memory/prompt_variant.h"

#include <algorithm>
#include <array>

#include "core/record_fields.h"
#include "core/try.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

using json::Ordered;

// Positions in kVariantFields; kTrials is 3, as is "trials". The reader's default case takes the
// last one, "updatedAt".
enum VariantField : std::size_t { kVariantId, kSlot, kInstruction, kTrials, kSuccesses, kVariantCreatedAt, kVariantUpdatedAt };
constexpr std::array<std::string_view, 7> kVariantFields = {"id",        "slot",      "instruction", "trials",
                                                            "successes", "createdAt", "updatedAt"};
constexpr json::RecordShape kVariantShape{
    .what = "struct PromptVariant", .fields = kVariantFields, .array_min = kVariantFields.size()};

Result<void> read_variant_field(PromptVariant& variant, std::size_t index, const Ordered& field) {
  const std::string_view name = kVariantFields[index];
  switch (index) {
    case kVariantId: CORVANE_TRY_ASSIGN(variant.id, json::read_string(field, name)); break;
    case kSlot: CORVANE_TRY_ASSIGN(variant.slot, json::read_string(field, name)); break;
    case kInstruction: CORVANE_TRY_ASSIGN(variant.instruction, json::read_string(field, name)); break;
    case kTrials: CORVANE_TRY_ASSIGN(variant.trials, read_count(field, name)); break;
    case kSuccesses: CORVANE_TRY_ASSIGN(variant.successes, read_count(field, name)); break;
    case kVariantCreatedAt: CORVANE_TRY_ASSIGN(variant.created_at, read_utc_time(field, name)); break;
    default: CORVANE_TRY_ASSIGN(variant.updated_at, read_utc_time(field, name)); break;
  }
  return {};
}

}  // namespace

Ordered prompt_variant_json(const PromptVariant& variant) {
  return Ordered{
      {"id", variant.id},
      {"slot", variant.slot},
      {"instruction", variant.instruction},
      {"trials", variant.trials},
      {"successes", variant.successes},
      {"createdAt", utc_time_json(variant.created_at)},
      {"updatedAt", utc_time_json(variant.updated_at)},
  };
}

Result<PromptVariant> read_prompt_variant(const Ordered& value) {
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kVariantShape));
  PromptVariant variant;
  CORVANE_CHECK(
      record.each([&](std::size_t index, const Ordered& field) { return read_variant_field(variant, index, field); }));
  // Catches keys that were absent, which the loop does not see; otherwise a variant without
  // "trials" would pass with 0.
  CORVANE_CHECK(record.require_present());
  return variant;
}

std::vector<PromptVariant> sorted_prompt_variants(const PromptVariantTable& table) {
  std::vector<PromptVariant> variants;
  // The table's order is unspecified, so the list gathered here can differ between runs until it
  // is sorted.
  for (const auto& [slot, list] : table) variants.insert(variants.end(), list.begin(), list.end());
  // Variants that agree in slot and id compare as equal, and the stable sort leaves them in the
  // order they were added, so saving the same contents gives the same array.
  std::stable_sort(variants.begin(), variants.end(), [](const PromptVariant& a, const PromptVariant& b) {
    if (a.slot != b.slot) return a.slot < b.slot;
    return a.id < b.id;
  });
  return variants;
}

void replace_prompt_variants(PromptVariantTable& table, std::vector<PromptVariant> variants) {
  table.clear();
  for (auto& variant : variants) {
    // The slot's list is looked up before the variant is moved, since the key is read from the
    // variant itself. A slot met for the first time gets an empty list. Variants repeating an id
    // are both kept.
    std::vector<PromptVariant>& list = table[variant.slot];
    list.push_back(std::move(variant));
  }
}

Ordered prompt_variants_document(const std::vector<PromptVariant>& variants) {
  Ordered document = Ordered::array();
  for (const auto& variant : variants) document.push_back(prompt_variant_json(variant));
  return document;
}

Result<std::vector<PromptVariant>> read_prompt_variants_document(std::string_view text) {
  CORVANE_TRY(value, parse_memory_document(text));
  // The document is a bare array with no key of its own, hence the empty name. One bad variant
  // fails the whole list.
  auto records = json::read_list<PromptVariant>(value, "", read_prompt_variant);
  if (!records) return fail(json::place_in(text, records.error()));
  return records;
}

}  // namespace corvane::memory
