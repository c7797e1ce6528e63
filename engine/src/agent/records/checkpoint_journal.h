#pragma once
// File checkpoints: before the agent changes a file, the file's earlier text is recorded in a
// per-workspace journal, `<checkpoints>/<16 hex>/journal.jsonl`, so a change can be traced
// back (and undone by hand). With the local vault key the journal is stored sealed: records
// of "CRVNCP1:" followed by the vault cipher's text of their plain lines, one record a line; a
// journal written whole is one such record (the plain form sealed at once). The journal holds
// file contents, so it is created owner-only. Each new checkpoint is appended: as a line, or
// sealed as a record of its own; the journal is rewritten whole (through a temporary file) only
// when it is new, when a key now seals a plain one, or when its oldest checkpoints go.
//
// Its size is bounded on the bytes written: a file over `kMaxCheckpointBytes` is recorded
// without its text, as "too large to keep", and a checkpoint that would take the file past
// `kMaxJournalBytes` makes the oldest checkpoints go until it takes `kJournalBytesAfterDrop`.
//
// One journal belongs to one run and is changed only by that run's steps (not thread-safe).
// Nothing here fails an action: unreadable journals read as empty, write failures are
// ignored. A sealed journal the run cannot open (another key, tampering) is moved aside to
// "journal.jsonl.corrupt" before the first rewrite, never overwritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_bytes.h"

namespace corvane::agent::records {

inline constexpr std::uintmax_t kMaxCheckpointBytes = 8u << 20;
inline constexpr std::size_t kMaxJournalBytes = 64u << 20;
inline constexpr std::size_t kJournalBytesAfterDrop = kMaxJournalBytes / 4 * 3;
inline constexpr std::string_view kTooLargeNote = "too large to keep";

// One file change: the path as the action named it, whether the file could be read as text
// just before, and its whole text then ("" when it could not be read or was too large).
struct Checkpoint {
  std::string path;
  bool existed = false;
  std::string before;
  bool too_large = false;  // the file was over `kMaxCheckpointBytes`: its text was not kept

  bool operator==(const Checkpoint&) const = default;
};

struct CheckpointJournal {
  std::filesystem::path file;             // <checkpoints>/<workspace key>/journal.jsonl
  std::vector<Checkpoint> checkpoints;    // oldest first: earlier runs', then this run's
  std::optional<crypto::SecretBytes> key;  // the vault key; none keeps the journal plain
  // The file held sealed content this run could not open; it is set aside before the first
  // rewrite.
  bool unopened_content = false;
  bool sealed_on_disk = false;  // the file holds sealed records (else plain lines)
};

inline constexpr std::string_view kSealedJournalPrefix = "CRVNCP1:";

// The checkpoints directory: `CORVANE_CHECKPOINTS_DIR`, else the published path, else
// "checkpoints" under the home.
std::filesystem::path checkpoints_dir();

// 16 lower-case hex digits: the first 8 bytes of the SHA-256 of the workspace's canonical path
// (as given when it cannot be resolved), so a workspace reached through a link shares its
// journal.
std::string workspace_checkpoint_key(const std::filesystem::path& workspace);

// Loads the vault key (a failure leaves the journal plain) and reads the journal: sealed
// content opens with the key, every record of it, or reads as empty (and is set aside before
// the next write); plain content keeps every line that is a valid checkpoint object {"path",
// "existed", "before"} and skips the rest.
CheckpointJournal open_checkpoint_journal(const std::filesystem::path& checkpoints, const std::filesystem::path& workspace);

// Records the current state of `path` (confined to the workspace first: a path that leads
// outside takes no checkpoint and reads nothing) and appends it to the journal file, or
// rewrites the file as the header says. The record stays in memory even when the write fails.
void seal_checkpoint(CheckpointJournal& journal, const std::filesystem::path& workspace, std::string_view path);
// The same for a path its caller already confined: `inside` the file in the workspace,
// `named` the path as the action wrote it.
void seal_contained_checkpoint(CheckpointJournal& journal, const std::filesystem::path& inside, std::string_view named);

// The plain form: one compact JSON object per checkpoint, members in the order path, existed,
// before, and "note": "too large to keep" for a file whose text was not kept; joined by line
// feeds.
std::string render_checkpoint_lines(const std::vector<Checkpoint>& checkpoints);
// The valid checkpoint lines of a plain journal text, in order.
std::vector<Checkpoint> parse_checkpoint_lines(std::string_view text);

}  // namespace corvane::agent::records
