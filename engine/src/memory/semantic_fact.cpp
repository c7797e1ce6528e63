#include "memory/semantic_fact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/seams.h"
#include "core/try.h"
#include "memory/behavior_pattern.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

using json::Ordered;

constexpr std::array<std::string_view, 4> kCategoryJsonNames = {"preference", "convention", "apiSignature", "fact"};
constexpr std::array<std::string_view, 4> kCategoryDisplayNames = {"Preference", "Convention", "ApiSignature", "Fact"};

enum FactField : std::size_t { kFactId, kCategory, kStatement, kFactScope, kConfidence, kSupportCount, kFactCreatedAt, kFactUpdatedAt };
constexpr std::array<std::string_view, 8> kFactFields = {"id",         "category",     "statement", "scope",
                                                         "confidence", "supportCount", "createdAt", "updatedAt"};
constexpr json::RecordShape kFactShape{
    .what = "struct SemanticFact", .fields = kFactFields, .array_min = kFactFields.size(), .defaulted = 1u << kFactScope};

Result<void> read_fact_field(SemanticFact& fact, std::size_t index, const Ordered& field) {
  const std::string_view name = kFactFields[index];
  switch (index) {
    case kFactId: CORVANE_TRY_ASSIGN(fact.id, json::read_string(field, name)); break;
    case kCategory: {
      CORVANE_TRY(category, json::read_name(field, name, kCategoryJsonNames));
      fact.category = static_cast<FactCategory>(category);
      break;
    }
    case kStatement: CORVANE_TRY_ASSIGN(fact.statement, json::read_string(field, name)); break;
    case kFactScope:
      if (!field.is_null()) CORVANE_TRY_ASSIGN(fact.scope, json::read_string(field, name));
      break;
    case kConfidence: CORVANE_TRY_ASSIGN(fact.confidence, read_f32(field, name)); break;
    case kSupportCount: CORVANE_TRY_ASSIGN(fact.support_count, read_count(field, name)); break;
    case kFactCreatedAt: CORVANE_TRY_ASSIGN(fact.created_at, read_utc_time(field, name)); break;
    default: CORVANE_TRY_ASSIGN(fact.updated_at, read_utc_time(field, name)); break;
  }
  return {};
}

constexpr float kFirstConfidence = 0.25f;
constexpr float kConfidenceStep = 0.2f;
constexpr float kEstablishedConfidence = 0.6f;

// Confidence order where a value that is not a number ties with any other.
bool less_confident(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a < b; }
bool same_confidence(float a, float b) { return !less_confident(a, b) && !less_confident(b, a); }

bool in_scope(const SemanticFact& fact, std::optional<std::string_view> scope) {
  return !fact.scope || !scope || *fact.scope == *scope;
}

}  // namespace

std::string_view fact_category_json_name(FactCategory category) {
  return kCategoryJsonNames[static_cast<std::size_t>(category)];
}

std::string_view fact_category_display_name(FactCategory category) {
  return kCategoryDisplayNames[static_cast<std::size_t>(category)];
}

std::string semantic_fact_key(FactCategory category, std::string_view statement,
                              const std::optional<std::string>& scope) {
  std::string normalised;
  for (const std::string& word : lowercase_words(statement)) {
    if (!normalised.empty()) normalised += ' ';
    normalised += word;
  }
  return fmt::format("{}|{}|{}", fact_category_display_name(category), normalised, scope.value_or(""));
}

Ordered semantic_fact_json(const SemanticFact& fact) {
  return Ordered{
      {"id", fact.id},
      {"category", std::string(fact_category_json_name(fact.category))},
      {"statement", fact.statement},
      {"scope", fact.scope ? Ordered(*fact.scope) : Ordered(nullptr)},
      {"confidence", f32_json(fact.confidence)},
      {"supportCount", fact.support_count},
      {"createdAt", utc_time_json(fact.created_at)},
      {"updatedAt", utc_time_json(fact.updated_at)},
  };
}

Result<SemanticFact> read_semantic_fact(const Ordered& value) {
  CORVANE_CHECK(require_every_element(value, kFactShape.what, kFactFields.size()));
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kFactShape));
  SemanticFact fact;
  CORVANE_CHECK(record.each([&](std::size_t index, const Ordered& field) { return read_fact_field(fact, index, field); }));
  CORVANE_CHECK(record.require_present());
  return fact;
}

void record_preference_statement(SemanticFactTable& table, std::string_view statement, WallTime now) {
  std::string key = semantic_fact_key(FactCategory::Preference, statement, std::nullopt);
  auto [entry, fresh] = table.try_emplace(std::move(key));
  SemanticFact& fact = entry->second;
  if (fresh) {
    fact = {uuid_v4(), FactCategory::Preference, std::string(statement), std::nullopt, kFirstConfidence, 0, now, now};
  }
  if (fact.support_count != std::numeric_limits<std::uint32_t>::max()) ++fact.support_count;
  fact.updated_at = now;
  // fmin and fmax pass over a confidence that is not a number instead of keeping it.
  fact.confidence = std::fmin(fact.confidence + kConfidenceStep, 1.0f);
  if (fact.support_count >= kEstablishedSupport) fact.confidence = std::fmax(fact.confidence, kEstablishedConfidence);
}

void prune_semantic_facts(SemanticFactTable& table) {
  while (table.size() > kSemanticFactCap) {
    auto weakest = table.begin();
    for (auto it = std::next(table.begin()); it != table.end(); ++it) {
      const SemanticFact& candidate = it->second;
      const SemanticFact& held = weakest->second;
      if (less_confident(candidate.confidence, held.confidence) ||
          (same_confidence(candidate.confidence, held.confidence) && candidate.updated_at < held.updated_at)) {
        weakest = it;
      }
    }
    table.erase(weakest);
  }
}

std::vector<SemanticFact> established_facts_of_category(const SemanticFactTable& table, FactCategory category,
                                                        std::optional<std::string_view> scope) {
  std::vector<SemanticFact> facts;
  for (const auto& [key, fact] : table) {
    if (fact.category == category && fact.support_count >= kEstablishedSupport && in_scope(fact, scope)) {
      facts.push_back(fact);
    }
  }
  std::stable_sort(facts.begin(), facts.end(), [](const SemanticFact& a, const SemanticFact& b) {
    if (less_confident(b.confidence, a.confidence)) return true;
    if (less_confident(a.confidence, b.confidence)) return false;
    return a.id < b.id;
  });
  return facts;
}

std::string render_semantic_facts(const SemanticFactTable& table, std::optional<std::string_view> scope) {
  std::string block;
  for (FactCategory category :
       {FactCategory::Preference, FactCategory::Convention, FactCategory::ApiSignature, FactCategory::Fact}) {
    for (const SemanticFact& fact : established_facts_of_category(table, category, scope)) {
      block += block.empty() ? "Known facts & preferences:\n" : "\n";
      block += fmt::format("- ({}) {}", fact_category_display_name(category), fact.statement);
    }
  }
  return block;
}

std::vector<SemanticFact> sorted_semantic_facts(const SemanticFactTable& table) {
  std::vector<SemanticFact> facts;
  facts.reserve(table.size());
  for (const auto& [key, fact] : table) facts.push_back(fact);
  std::stable_sort(facts.begin(), facts.end(), [](const SemanticFact& a, const SemanticFact& b) { return a.id < b.id; });
  return facts;
}

void replace_semantic_facts(SemanticFactTable& table, std::vector<SemanticFact> facts) {
  table.clear();
  for (auto& fact : facts) {
    std::string key = semantic_fact_key(fact.category, fact.statement, fact.scope);
    table.insert_or_assign(std::move(key), std::move(fact));
  }
}

Ordered semantic_facts_document(const std::vector<SemanticFact>& facts) {
  Ordered document = Ordered::array();
  for (const auto& fact : facts) document.push_back(semantic_fact_json(fact));
  return document;
}

Result<std::vector<SemanticFact>> read_semantic_facts_document(std::string_view text) {
  CORVANE_TRY(value, parse_memory_document(text));
  auto records = json::read_list<SemanticFact>(value, "", read_semantic_fact);
  if (!records) return fail(json::place_in(text, records.error()));
  return records;
}

}  // namespace corvane::memory
