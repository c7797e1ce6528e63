#include "skills/candidate_ledger.h"

#include <array>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "secrets/session_scope.h"

namespace corvane::skills {
namespace {

// The ledger holds text taken from what users asked: private to the user, like the memory.
constexpr unsigned kLedgerFileMode = 0600;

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
    case kKind:
      CORVANE_TRY_ASSIGN(entry.kind, json::read_string(field, name));
      break;
    case kSummary:
      CORVANE_TRY_ASSIGN(entry.summary, json::read_string(field, name));
      break;
    case kWorkloadKey:
      CORVANE_TRY_ASSIGN(entry.workload_key, json::read_string(field, name));
      break;
    case kProvenance:
      CORVANE_TRY_ASSIGN(entry.provenance, json::read_string_list(field, name));
      break;
    case kStage:
      CORVANE_TRY_ASSIGN(entry.stage, json::read_string(field, name));
      break;
    case kStatus:
      CORVANE_TRY_ASSIGN(entry.status, json::read_string(field, name));
      break;
    case kCreatedAt:
      CORVANE_TRY_ASSIGN(entry.created_at, read_optional_text(field));
      break;
    default:
      break;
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

Result<CandidateLedger> read_ledger(std::string_view text) {
  CORVANE_TRY(value, json::parse_ordered(text));
  CORVANE_TRY(record, json::RecordFields<json::Ordered>::open(value, kLedgerShape));
  CandidateLedger ledger;
  CORVANE_CHECK(record.each([&](std::size_t, const json::Ordered& field) -> Result<void> {
    CORVANE_TRY_ASSIGN(ledger.entries, json::read_list<LedgerEntry>(field, "entries", read_entry));
    return {};
  }));
  return ledger;
}

// The file's text; none when there is no file to read.
std::optional<std::string> read_ledger_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file_if_exists(path);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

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

Result<CandidateLedger> redacted(CandidateLedger ledger) {
  for (auto& entry : ledger.entries) {
    CORVANE_CHECK(secrets::redact_session_secrets_in_text(entry.summary));
    for (auto& source : entry.provenance) CORVANE_CHECK(secrets::redact_session_secrets_in_text(source));
  }
  return ledger;
}

runtime::KeyedLockTable& ledger_locks() {
  static runtime::KeyedLockTable locks;
  return locks;
}

}  // namespace

std::string_view fmt_adaptation_stage(AdaptationStage stage) {
  static constexpr std::array<std::string_view, 5> kNames = {"S0", "S1", "S2", "S3", "S4"};
  return kNames[static_cast<std::size_t>(stage)];
}

std::filesystem::path candidate_ledger_path(const ConfigStateKey& key) {
  return published_config::state::config_state_dir(key.config_id, key.version) / "adaptation" / "candidates.json";
}

CandidateLedger load_candidate_ledger(const ConfigStateKey& key) {
  auto text = read_ledger_file(candidate_ledger_path(key));
  if (!text) return {};
  auto ledger = read_ledger(*text);
  return ledger ? std::move(*ledger) : CandidateLedger{};
}

std::string candidate_ledger_text(const CandidateLedger& ledger) {
  json::Ordered entries = json::Ordered::array();
  for (const auto& entry : ledger.entries) entries.push_back(entry_json(entry));
  json::Ordered document = json::Ordered::object();
  document["entries"] = std::move(entries);
  return json::to_pretty(document);
}

Result<void> save_candidate_ledger(const CandidateLedger& ledger, const ConfigStateKey& key) {
  const std::filesystem::path path = candidate_ledger_path(key);
  CORVANE_CHECK(config::ensure_dir(path.parent_path()));
  CORVANE_TRY(clean, redacted(ledger));
  const std::string text = candidate_ledger_text(clean);
  if (auto existing = read_ledger_file(path); existing && !read_ledger(*existing)) {
    CORVANE_CHECK(platform::keep_corrupt_file_aside(path));
  }
  return platform::write_file_atomic(path, text, {.mode = kLedgerFileMode});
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

std::optional<runtime::KeyedLockTable::Guard> lock_candidate_ledger(const ConfigStateKey& key, std::stop_token stop) {
  return ledger_locks().lock(candidate_ledger_path(key).string(), stop);
}

}  // namespace corvane::skills
