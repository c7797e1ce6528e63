#include "agent/records/checkpoint_journal.h"

#include <system_error>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "secrets/vault_key.h"
#include "tools/path_confinement.h"
#include "tools/text_file.h"

namespace corvane::agent::records {
namespace {

constexpr std::string_view kJournalFileName = "journal.jsonl";

std::optional<Checkpoint> parse_checkpoint_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto path = json::string_field(*value, "path");
  auto existed = json::bool_field(*value, "existed");
  auto before = json::string_field(*value, "before");
  if (!path || !existed || !before) return std::nullopt;
  auto note = json::string_field(*value, "note");
  return Checkpoint{std::move(*path), *existed, std::move(*before), note && *note == kTooLargeNote};
}

std::string render_checkpoint_line(const Checkpoint& checkpoint) {
  json::Ordered line = json::Ordered::object();
  line["path"] = checkpoint.path;
  line["existed"] = checkpoint.existed;
  line["before"] = checkpoint.before;
  if (checkpoint.too_large) line["note"] = kTooLargeNote;
  return json::to_compact(line);
}

// The file's state just before a change, without reading a file too large to keep.
Checkpoint take_checkpoint(const std::string& file, std::string_view named) {
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error)) {
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxCheckpointBytes) return {std::string(named), true, "", true};
  }
  auto before = tools::read_text_file(file);
  if (!before) return {std::string(named), false, ""};
  return {std::string(named), true, std::move(*before)};
}

// The sealed content opened, or none when it cannot be (no key, another key, tampering).
std::optional<std::string> open_sealed(const CheckpointJournal& journal, std::string_view sealed) {
  if (!journal.key) return std::nullopt;
  auto opened = secrets::decrypt_vault_secret(journal.key->view(), sealed);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// One record as it is written: the plain line, or, with a key, the line sealed on its own
// ("CRVNCP1:" and the cipher text). None when sealing fails: the caller writes plain.
std::optional<std::string> sealed_record(const CheckpointJournal& journal, std::string_view plain) {
  if (!journal.key) return std::string(plain);
  auto sealed = secrets::encrypt_vault_secret(journal.key->view(), plain);
  if (!sealed) return std::nullopt;
  return std::string(kSealedJournalPrefix) + *sealed;
}

// The whole journal as one record: every checkpoint's line, sealed together with a key.
std::string journal_bytes(const CheckpointJournal& journal) {
  std::string plain = render_checkpoint_lines(journal.checkpoints);
  return sealed_record(journal, plain).value_or(plain);
}

// The whole journal within `target` bytes as written (sealed text is a third longer than the
// plain form): the oldest checkpoints dropped, measured again after each cut.
std::string journal_bytes_within(CheckpointJournal& journal, std::uintmax_t target) {
  std::string bytes = journal_bytes(journal);
  while (bytes.size() > target && !journal.checkpoints.empty()) {
    std::size_t plain_total = 0;
    std::vector<std::size_t> sizes;
    for (const Checkpoint& checkpoint : journal.checkpoints) {
      sizes.push_back(render_checkpoint_line(checkpoint).size() + 1);
      plain_total += sizes.back();
    }
    // The share of the plain form to drop, as the written form is over its target.
    const double share = 1.0 - static_cast<double>(target) / static_cast<double>(bytes.size());
    const auto to_drop = static_cast<std::size_t>(share * static_cast<double>(plain_total)) + 1;
    std::size_t dropped = 0, dropped_bytes = 0;
    while (dropped < journal.checkpoints.size() && dropped_bytes < to_drop) dropped_bytes += sizes[dropped++];
    journal.checkpoints.erase(journal.checkpoints.begin(),
                              journal.checkpoints.begin() + static_cast<std::ptrdiff_t>(dropped));
    bytes = journal_bytes(journal);
  }
  return bytes;
}

// Plain lines, or sealed records one a line (each "CRVNCP1:" and its cipher text; a journal
// of one record is the whole journal sealed at once). None when a sealed record cannot be
// opened (no key, another key, tampering, a record cut short).
std::optional<std::vector<Checkpoint>> read_journal_text(const CheckpointJournal& journal, std::string_view text) {
  if (!text.starts_with(kSealedJournalPrefix)) return parse_checkpoint_lines(text);
  std::vector<Checkpoint> checkpoints;
  for (std::string_view record : split_lines(text)) {
    if (record.empty()) continue;
    if (!record.starts_with(kSealedJournalPrefix)) return std::nullopt;
    auto opened = open_sealed(journal, record.substr(kSealedJournalPrefix.size()));
    if (!opened) return std::nullopt;
    for (Checkpoint& checkpoint : parse_checkpoint_lines(*opened)) checkpoints.push_back(std::move(checkpoint));
  }
  return checkpoints;
}

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

std::filesystem::path checkpoints_dir() { return config::resolve_data_dir("CORVANE_CHECKPOINTS_DIR", "checkpoints"); }

std::string workspace_checkpoint_key(const std::filesystem::path& workspace) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(workspace, error);
  const std::filesystem::path& named = error ? workspace : canonical;
  return to_hex(sha256(to_utf8_lossy(named.string())).substr(0, 8));
}

std::string render_checkpoint_lines(const std::vector<Checkpoint>& checkpoints) {
  std::string text;
  for (const Checkpoint& checkpoint : checkpoints) {
    if (!text.empty()) text.push_back('\n');
    text += render_checkpoint_line(checkpoint);
  }
  return text;
}

std::vector<Checkpoint> parse_checkpoint_lines(std::string_view text) {
  std::vector<Checkpoint> checkpoints;
  for (std::string_view line : split_lines(text)) {
    if (auto checkpoint = parse_checkpoint_line(line)) checkpoints.push_back(std::move(*checkpoint));
  }
  return checkpoints;
}

CheckpointJournal open_checkpoint_journal(const std::filesystem::path& checkpoints, const std::filesystem::path& workspace) {
  CheckpointJournal journal;
  journal.file = checkpoints / workspace_checkpoint_key(workspace) / kJournalFileName;
  if (auto key = secrets::load_or_create_vault_key()) journal.key = std::move(*key);
  auto content = platform::read_whole_file(journal.file);
  if (!content || !*content) return journal;
  std::string_view text = **content;
  journal.sealed_on_disk = text.starts_with(kSealedJournalPrefix);
  auto read = read_journal_text(journal, text);
  if (!read) {
    journal.unopened_content = true;
    return journal;
  }
  journal.checkpoints = std::move(*read);
  return journal;
}

void seal_checkpoint(CheckpointJournal& journal, const std::filesystem::path& workspace, std::string_view path) {
  // Confined before anything is read, so a checkpoint never copies a file from outside the
  // workspace into the journal.
  auto contained = tools::contain_path_in_workspace(workspace.string(), path);
  if (contained) seal_contained_checkpoint(journal, *contained, path);
}

void seal_contained_checkpoint(CheckpointJournal& journal, const std::filesystem::path& inside, std::string_view named) {
  journal.checkpoints.push_back(take_checkpoint(inside.string(), named));

  std::error_code error;
  std::filesystem::create_directories(journal.file.parent_path(), error);
  if (journal.unopened_content) {
    // Earlier records this run could not open are kept beside the new journal, never lost.
    if (std::filesystem::exists(journal.file, error) && !platform::keep_corrupt_file_aside(journal.file)) return;
    journal.unopened_content = false;
  }
  // A new record is appended, sealed on its own with a key, while the file stays within its
  // bound; a plain file that a key now seals, a missing file or one the record would push
  // past the bound is rewritten whole, its oldest checkpoints dropped to leave room.
  const bool present = std::filesystem::exists(journal.file, error);
  const bool same_form = journal.sealed_on_disk == journal.key.has_value();
  const std::uintmax_t on_disk = present ? size_of(journal.file) : 0;
  auto record = sealed_record(journal, render_checkpoint_line(journal.checkpoints.back()));
  // The record and at most two line feeds (one may end the last record first).
  const std::uintmax_t appended = record ? record->size() + 2 : 0;
  if (present && same_form && record && on_disk + appended <= kMaxJournalBytes) {
    (void)platform::append_line(journal.file, *record, 0600);
    return;
  }
  // Past the bound, the oldest go until the journal takes three quarters of it, so that the
  // next records are appended again rather than each rewriting the whole.
  const bool passing = present && on_disk + appended > kMaxJournalBytes;
  const std::string bytes = journal_bytes_within(journal, passing ? kJournalBytesAfterDrop : kMaxJournalBytes);
  if (platform::write_file_atomic(journal.file, bytes, {.mode = 0600})) {
    journal.sealed_on_disk = bytes.starts_with(kSealedJournalPrefix);
  }
}

}  // namespace corvane::agent::records
