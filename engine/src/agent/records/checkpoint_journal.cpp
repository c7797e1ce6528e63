#include "agent/records/checkpoint_journal.h"

#include <system_error>

#include "agent/actions/action_facts.h"
#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "secrets/vault_key.h"
#include "tools/action_router.h"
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

// Drops the oldest checkpoints until the plain form fits the journal's bound; whether any went.
bool drop_oldest_past_bound(std::vector<Checkpoint>& checkpoints) {
  std::vector<std::size_t> sizes;
  sizes.reserve(checkpoints.size());
  std::size_t total = 0;
  for (const Checkpoint& checkpoint : checkpoints) {
    sizes.push_back(render_checkpoint_line(checkpoint).size() + 1);
    total += sizes.back();
  }
  std::size_t dropped = 0;
  while (dropped < checkpoints.size() && total > kMaxJournalBytes) total -= sizes[dropped++];
  checkpoints.erase(checkpoints.begin(), checkpoints.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped > 0;
}

// The sealed content opened, or none when it cannot be (no key, another key, tampering).
std::optional<std::string> open_sealed(const CheckpointJournal& journal, std::string_view sealed) {
  if (!journal.key) return std::nullopt;
  auto opened = secrets::decrypt_vault_secret(journal.key->view(), sealed);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::string journal_bytes(const CheckpointJournal& journal) {
  std::string plain = render_checkpoint_lines(journal.checkpoints);
  if (journal.key) {
    auto sealed = secrets::encrypt_vault_secret(journal.key->view(), plain);
    if (sealed) return std::string(kSealedJournalPrefix) + *sealed;
  }
  return plain;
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
  if (text.starts_with(kSealedJournalPrefix)) {
    auto opened = open_sealed(journal, text.substr(kSealedJournalPrefix.size()));
    if (!opened) {
      journal.unopened_content = true;
      return journal;
    }
    journal.checkpoints = parse_checkpoint_lines(*opened);
    return journal;
  }
  journal.checkpoints = parse_checkpoint_lines(text);
  return journal;
}

void seal_checkpoint(CheckpointJournal& journal, const std::filesystem::path& workspace, std::string_view path) {
  // Confined before anything is read, so a checkpoint never copies a file from outside the
  // workspace into the journal.
  auto contained = tools::contain_path_in_workspace(workspace.string(), path);
  if (!contained) return;
  journal.checkpoints.push_back(take_checkpoint(*contained, path));
  const bool dropped = drop_oldest_past_bound(journal.checkpoints);

  std::error_code error;
  std::filesystem::create_directories(journal.file.parent_path(), error);
  if (journal.unopened_content) {
    // Earlier records this run could not open are kept beside the new journal, never lost.
    if (std::filesystem::exists(journal.file, error) && !platform::keep_corrupt_file_aside(journal.file)) return;
    journal.unopened_content = false;
  }
  // A sealed journal is one cipher text and must be rewritten; a plain one only grows, unless
  // its oldest lines were just dropped.
  if (!journal.key && !dropped && std::filesystem::exists(journal.file, error)) {
    (void)platform::append_line(journal.file, render_checkpoint_line(journal.checkpoints.back()), 0600);
    return;
  }
  (void)platform::write_file_atomic(journal.file, journal_bytes(journal), {.mode = 0600});
}

std::string checkpoint_and_execute(std::string_view tool, const json::Value& args,
                                   const std::filesystem::path& workspace, CheckpointJournal* journal,
                                   std::stop_token stop) {
  if (journal != nullptr && actions::is_file_mutating_action(tool)) {
    const json::Value* path = json::member(args, "path");
    if (path != nullptr && path->is_string()) seal_checkpoint(*journal, workspace, path->get<std::string>());
  }
  return tools::execute_routed_action(workspace, tool, args, std::move(stop));
}

}  // namespace corvane::agent::records
