#include "skills/candidate_ledger.h"

#include "config/data_dirs.h"
#include "core/try.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "secrets/session_scope.h"

namespace corvane::skills {
namespace {

// The ledger holds text taken from what users asked: private to the user, like the memory.
constexpr unsigned kLedgerFileMode = 0600;

// The file's text; none when there is no file to read.
std::optional<std::string> read_ledger_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file_if_exists(path);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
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

std::filesystem::path candidate_ledger_path(const ConfigStateKey& key) {
  return published_config::state::config_state_dir(key.config_id, key.version) / "adaptation" / "candidates.json";
}

CandidateLedger load_candidate_ledger(const ConfigStateKey& key) {
  auto text = read_ledger_file(candidate_ledger_path(key));
  if (!text) return {};
  auto ledger = read_candidate_ledger(*text);
  return ledger ? std::move(*ledger) : CandidateLedger{};
}

Result<void> save_candidate_ledger(const CandidateLedger& ledger, const ConfigStateKey& key) {
  const std::filesystem::path path = candidate_ledger_path(key);
  // Read, kept aside and written through the folder opened once it is checked: a link swapped
  // in for it afterwards takes nothing elsewhere.
  CORVANE_TRY(folder, config::open_state_dir(path.parent_path()));
  CORVANE_TRY(clean, redacted(ledger));
  const std::string text = candidate_ledger_text(clean);
  const std::string name = path.filename().string();
  if (auto existing = platform::read_whole_file_at(folder.get(), name); existing && *existing &&
                                                                         !read_candidate_ledger(**existing)) {
    CORVANE_CHECK(platform::keep_corrupt_file_aside_at(folder.get(), path));
  }
  return platform::write_file_atomic_at(folder.get(), path, text, {.mode = kLedgerFileMode});
}

std::optional<runtime::KeyedLockTable::Guard> lock_candidate_ledger(const ConfigStateKey& key, std::stop_token stop) {
  return ledger_locks().lock(candidate_ledger_path(key).string(), stop);
}

}  // namespace corvane::skills
