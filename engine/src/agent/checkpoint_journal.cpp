#include "agent/checkpoint_journal.h"

#include <system_error>

#include "agent/step_helpers.h"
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

namespace corvane::agent {
namespace {

constexpr std::string_view kJournalFileName = "journal.jsonl";

std::optional<Checkpoint> parse_checkpoint_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto path = json::string_field(*value, "path");
  auto existed = json::bool_field(*value, "existed");
  auto before = json::string_field(*value, "before");
  if (!path || !existed || !before) return std::nullopt;
  return Checkpoint{std::move(*path), *existed, std::move(*before)};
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
    json::Ordered line = json::Ordered::object();
    line["path"] = checkpoint.path;
    line["existed"] = checkpoint.existed;
    line["before"] = checkpoint.before;
    if (!text.empty()) text.push_back('\n');
    text += json::to_compact(line);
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
  auto before = tools::read_text_file(*contained);
  if (before) {
    journal.checkpoints.push_back({std::string(path), true, std::move(*before)});
  } else {
    journal.checkpoints.push_back({std::string(path), false, ""});
  }

  std::error_code error;
  std::filesystem::create_directories(journal.file.parent_path(), error);
  if (journal.unopened_content) {
    // Earlier records this run could not open are kept beside the new journal, never lost.
    if (std::filesystem::exists(journal.file, error) && !platform::keep_corrupt_file_aside(journal.file)) return;
    journal.unopened_content = false;
  }
  (void)platform::write_file_atomic(journal.file, journal_bytes(journal), {.mode = 0600});
}

std::string checkpoint_and_execute(std::string_view tool, const json::Value& args,
                                   const std::filesystem::path& workspace, CheckpointJournal* journal) {
  if (journal != nullptr && is_file_mutating_action(tool)) {
    const json::Value* path = json::member(args, "path");
    if (path != nullptr && path->is_string()) seal_checkpoint(*journal, workspace, path->get<std::string>());
  }
  return tools::execute_routed_action(workspace, tool, args);
}

}  // namespace corvane::agent
