#pragma once
// Whole-file replacement that a crash cannot tear: the bytes go to a temporary file in the
// same directory, are flushed to disk, and the temporary file is renamed over the target; the
// directory is flushed after the rename. A file rewritten on every turn can instead be
// exchanged with a spare kept beside it (`swap_with_spare`), so that no inode is created and
// deleted at each replacement; its readers then read it with `ReadLock::Shared`.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::platform {

// How the temporary file beside the target is named; both end in 32 random hex digits.
enum class TemporaryName {
  // The target's extension replaced: "facts.json" -> "facts.tmp.{hex}", "ledger" and ".state"
  // (no extension) -> "ledger.tmp.{hex}", ".state.tmp.{hex}", "name." -> "name.tmp.{hex}".
  ReplaceExtension,
  // Appended to the whole name: "patterns.json" -> "patterns.json.tmp.{hex}".
  AfterName,
  // Hidden and short whatever the target: ".tmp.{hex}", so a target name up to the file-name
  // limit can be written, and a directory whose names never begin with "." never mistakes it
  // for one of its own.
  Hidden,
};

struct AtomicWriteOptions {
  // Permission bits of the new file. None: 0666 less the process umask, as open(2) creates a
  // file. Given: exactly these bits (0600 for keys, sessions and user text means 0600), or
  // these less the umask with `less_umask`.
  std::optional<unsigned> mode;
  bool less_umask = false;
  TemporaryName temporary = TemporaryName::ReplaceExtension;
  // False: the directory is not flushed after the rename; the caller must `sync_directory`
  // before it counts the new content as kept (one flush then covers every rename before it).
  bool directory_flush = true;
  // True (single-file replacements only): the bytes go to the spare file kept beside the
  // target (`spare_path_for`), which is then exchanged with the target, so the spare holds
  // the old content afterwards and the next replacement rewrites it in place. Creating a new
  // inode at every replacement costs more than the write on some file systems (ext4 scans
  // past recently deleted inodes to allocate one). The writer holds an exclusive flock on the
  // spare from before its first byte until the exchange, so a reader that may still hold the
  // old content open must read with `ReadLock::Shared`. The spare is used only when it is a
  // regular file of this user with no other link (judged before it is opened) that nobody
  // holds a lock on (never waited for); otherwise (a planted link, a directory, a foreign
  // file, a spare a reader, another writer or another user holds), and on a file system that
  // cannot exchange two names, the replacement goes through a temporary file as usual and the
  // spare is left as it is. The first replacement of a missing target renames the
  // spare onto it. Failures read as without the option, the spare named as the temporary, and
  // the spare is removed; the target holds its old or its new content whichever way a crash
  // falls (a spare that held an old content is flushed before it is rewritten, so the exchange
  // that made it the spare reaches the disk first even when the caller flushes the directory
  // later), and the spare's content is never read as data.
  bool swap_with_spare = false;
  // With `swap_with_spare`: the spare is first flushed to disk, so that the exchange which made
  // it the spare is on disk before its bytes are rewritten (a crash could otherwise leave the
  // target's name on a half-rewritten inode). True skips that flush, for a caller that knows
  // the exchange is on disk already: every writer of the file flushes the directory after its
  // exchange before the next one may begin (one lock held across both), and no other writer
  // has touched the file since.
  bool spare_exchange_flushed = false;
};

// Flushes the directory's entries (the renames into it) to disk; a failure is ignored, as
// `write_file_atomic` ignores it.
void sync_directory(const std::filesystem::path& directory);

// The temporary path `write_file_atomic` uses for `path` with the random digits `hex`.
std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view hex,
                                         TemporaryName naming = TemporaryName::ReplaceExtension);

// The spare that `swap_with_spare` keeps beside `path`: hidden and after its name,
// "meta.json" -> ".meta.json.spare".
std::filesystem::path spare_path_for(const std::filesystem::path& path);

// A failed file operation as the operating system reported it, for callers that word their
// own message (or name the file their own way).
struct OsError {
  int number = 0;
  // "{system message} (os error {n})".
  std::string text() const;
  // The shared error: Io with `message` and the cause the number tells (NotFound for
  // ENOENT, TimedOut for ETIMEDOUT).
  EngineError to_engine_error(std::string message) const;
};
template <typename T>
using OsResult = tl::expected<T, OsError>;

// Io errors: "write {temporary}: {system text}" when creating, writing or flushing the
// temporary file fails, "commit {path}: {system text}" when the rename fails; either way the
// temporary file is removed and the target keeps its old content. A failed flush of the
// directory after the rename is ignored. The temporary file is created exclusively and never
// through a symbolic link.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               AtomicWriteOptions options = {});
// Several files replaced as `write_file_atomic` replaces one, their flushes overlapped: every
// temporary file is written and flushed first (a large batch on one file system by one sync
// of that file system, any other a few at a time on their own threads), then each is renamed
// over its target in the order given, and each directory is flushed once.
// Each file holds its old or its new content whichever way a crash falls. When a temporary
// file cannot be written nothing is renamed (the first failure in order is said); when a
// rename fails, the files before it are replaced and those after it are not. The files
// replaced are let go of on a thread of its own once the call has returned (their space is
// freed then). Errors are those of `write_file_atomic`.
struct FileToWrite {
  std::filesystem::path path;
  std::string_view bytes;
};
Result<void> write_files_atomic(std::span<const FileToWrite> files, AtomicWriteOptions options = {});

// As `write_file_atomic`, for the file of `path`'s name inside the open directory
// `directory_fd`, which stands for `path`'s folder: for a writer that checked the folder and
// must not write through a link swapped in after the check. Errors name `path` and the
// temporary beside it as `write_file_atomic`'s do.
Result<void> write_file_atomic_at(int directory_fd, const std::filesystem::path& path, std::string_view bytes,
                                  AtomicWriteOptions options = {});

OsResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options = {});
// As `replace_file`, for the file `name` inside the open directory `directory_fd` (AT_FDCWD:
// `name` is a path), never through a link planted at the temporary name.
OsResult<void> replace_file_at(int directory_fd, std::string_view name, std::string_view bytes,
                               AtomicWriteOptions options = {});

// The two steps of `write_file_atomic` for a caller that names its own temporary file and
// reports the steps apart. `write_file_synced` creates or truncates `temporary` (never
// through a symbolic link), writes `bytes` and flushes them: "write {temporary}: {system
// text}". `commit_file` renames `temporary` over `path` and flushes the directory; on failure
// the temporary file is left in place: "commit {path}: {system text}". A replaced file of a
// mebibyte or more is let go of as `write_files_atomic` lets go of its files.
Result<void> write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                               AtomicWriteOptions options = {});
Result<void> commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path);
// The same two steps for a caller that words its own errors: the system's error of the step
// that failed (a write that took no byte reads as EIO). Neither removes the temporary file.
OsResult<void> try_write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                                     AtomicWriteOptions options = {});
OsResult<void> try_commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path);

// How a whole-file read guards against a writer rewriting the file in place.
enum class ReadLock {
  None,
  // A shared flock held on the open file while it is read, for a file replaced with
  // `swap_with_spare`: the inode a reader opened may become the spare and be rewritten by the
  // next writer, who waits for the lock. Where the file system refuses flocks the read goes
  // on unlocked: a writer that cannot lock the spare does not write it in place either.
  Shared,
};

// Reads a whole file; none when it does not exist, an Io error for any other failure.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);
OsResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, ReadLock lock = ReadLock::None);
// The same for `name` inside the open directory `directory_fd`; without `follow_links`, a
// symbolic link fails with ELOOP and a FIFO never blocks the open.
OsResult<std::optional<std::string>> read_whole_file_at(int directory_fd, std::string_view name,
                                                        bool follow_links = false, ReadLock lock = ReadLock::None);

// Appends one line (a newline is added) with a single write, creating the file when needed.
// Io errors name the path: "append {path}: {system text}". A write that fails part of the way
// (a full disk) is cut back to the length before it, so the file holds the whole line or none
// of it; a line left torn by a writer killed mid-write stays on its own: see `line_to_append`.
Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode = 0644);

// Where an append failed, for callers that word their own errors: opening (or creating) the
// file, or writing the line; with what the system reported.
struct AppendFailure {
  enum class Step { Open, Write };
  Step step = Step::Open;
  OsError error;
};
tl::expected<void, AppendFailure> try_append_line(const std::filesystem::path& path, std::string_view line,
                                                  unsigned mode = 0644);
// The write step alone, to a file the caller opened for reading and appending (as a caller
// that opens relative to a checked directory does).
tl::expected<void, AppendFailure> append_line_to_fd(int fd, std::string_view line);

// The bytes that append `line` to the file open at `fd`: the line and a newline, led by one
// more newline when the file's last byte is not a newline. A write the kernel cut short when
// its writer was killed leaves a torn last line; without the lead the next line would join it
// and be lost with it.
std::string line_to_append(int fd, std::string_view line);

}  // namespace corvane::platform
