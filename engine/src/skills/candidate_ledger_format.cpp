#include "skills/candidate_ledger_format.h"

#include <array>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::skills {
namespace {

json::Ordered entry_json(const LedgerEntry& entry) {
  json::Ordered object = json::Ordered::object();
  object["kind"] = entry.kind;
  object["summary"] = entry.summary;
  object["workload_key"] = entry.workload_key;
  object["provenance"] = entry.provenance;
  object["stage"] = entry.stage;
  object["status"] = entry.status;
  if (entry.created_at) object["created_at"] = *entry.created_at;
  return object;
}

enum EntryField : std::size_t { kKind, kSummary, kWorkloadKey, kProvenance, kStage, kStatus, kCreatedAt };
constexpr std::array<std::string_view, 7> kEntryFields = {"kind",  "summary", "workload_key", "provenance",
                                                          "stage", "status",  "created_at"};
constexpr json::RecordShape kEntryShape{.what = "struct LedgerEntry",
                                        .fields = kEntryFields,
                                        .array_min = kStatus + 1,
                                        .defaulted = (1u << kProvenance) | (1u << kCreatedAt),
                                        .unknown = json::UnknownKeys::Skip};

constexpr std::array<std::string_view, 1> kLedgerFields = {"entries"};
constexpr json::RecordShape kLedgerShape{.what = "struct CandidateLedger",
                                         .fields = kLedgerFields,
                                         .array_min = 0,
                                         .defaulted = 1,
                                         .unknown = json::UnknownKeys::Skip};

Result<std::optional<std::string>> read_optional_text(const json::Ordered& value) {
  if (value.is_null()) return std::optional<std::string>();
  CORVANE_TRY(text, json::read_string(value, "created_at"));
  return std::optional<std::string>(std::move(text));
}

Result<void> read_entry_field(LedgerEntry& entry, std::size_t index, const json::Ordered& field) {
  const std::string_view name = kEntryFields[index];
  switch (index) {
    case kKind: CORVANE_TRY_ASSIGN(entry.kind, json::read_string(field, name)); break;
    case kSummary: CORVANE_TRY_ASSIGN(entry.summary, json::read_string(field, name)); break;
    case kWorkloadKey: CORVANE_TRY_ASSIGN(entry.workload_key, json::read_string(field, name)); break;
    case kProvenance: CORVANE_TRY_ASSIGN(entry.provenance, json::read_string_list(field, name)); break;
    case kStage: CORVANE_TRY_ASSIGN(entry.stage, json::read_string(field, name)); break;
    case kStatus: CORVANE_TRY_ASSIGN(entry.status, json::read_string(field, name)); break;
    case kCreatedAt: CORVANE_TRY_ASSIGN(entry.created_at, read_optional_text(field)); break;
    default: break;
  }
  return {};
}

Result<LedgerEntry> read_entry(const json::Ordered& value) {
  CORVANE_TRY(record, json::RecordFields<json::Ordered>::open(value, kEntryShape));
  LedgerEntry entry;
  CORVANE_CHECK(record.each(
      [&](std::size_t index, const json::Ordered& field) { return read_entry_field(entry, index, field); }));
  CORVANE_CHECK(record.require_present());
  return entry;
}

}  // namespace

Result<CandidateLedger> read_candidate_ledger(std::string_view text) {
  CORVANE_TRY(value, json::parse_ordered(text));
  CORVANE_TRY(record, json::RecordFields<json::Ordered>::open(value, kLedgerShape));
  CandidateLedger ledger;
  CORVANE_CHECK(record.each([&](std::size_t, const json::Ordered& field) -> Result<void> {
    CORVANE_TRY_ASSIGN(ledger.entries, json::read_list<LedgerEntry>(field, "entries", read_entry));
    return {};
  }));
  return ledger;
}

std::string_view fmt_adaptation_stage(AdaptationStage stage) {
  static constexpr std::array<std::string_view, 5> kNames = {"S0", "S1", "S2", "S3", "S4"};
  return kNames[static_cast<std::size_t>(stage)];
}

std::string candidate_ledger_text(const CandidateLedger& ledger) {
  json::Ordered entries = json::Ordered::array();
  for (const auto& entry : ledger.entries) entries.push_back(entry_json(entry));
  json::Ordered document = json::Ordered::object();
  document["entries"] = std::move(entries);
  return json::to_pretty(document);
}

std::string hash_workload_key(std::string_view text) {
  SipHasher13 hasher;
  hasher.write(text);
  hasher.write_byte(0xFF);
  return fmt::format("wk_{:016x}", hasher.finish());
}

bool upsert_adaptation_candidate(CandidateLedger& ledger, LedgerEntry entry) {
  for (auto& existing : ledger.entries) {
    if (existing.kind != entry.kind || existing.workload_key != entry.workload_key) continue;
    if (existing.status == entry.status || entry.status != "applied") return false;
    existing.status = "applied";
    return true;
  }
  ledger.entries.push_back(std::move(entry));
  return true;
}

}  // namespace corvane::skills
