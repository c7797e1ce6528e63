#pragma once
// Where the invocation journal writes: one JSON-lines file per conversation thread, named
// after the thread id with every character that is neither a Unicode letter or digit nor "-"
// replaced by "_". Since "/" and "." both become "_", no thread id can name a file outside
// the journal directory. The directory and the files hold tool payloads, so they are made
// private to the user (0700 and 0600), and nothing planted there redirects a line: the
// directory is opened once, refusing a link and a directory others may write to, and each
// file is reached relative to it, refusing a link, a non-regular file and another user's
// file. Plain functions, safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/safe_open.h"

namespace corvane::invocation::journal {

// The thread id's file stem: "a b/c" → "a_b_c", "Zoë-7" unchanged, ".." → "__", "" → "".
// Each byte of an ill-formed UTF-8 sequence also becomes "_".
std::string journal_file_stem(std::string_view thread_id);

// "{stem}.jsonl"
std::string journal_file_name(std::string_view thread_id);

// The journal directory as configured now: CORVANE_JOURNAL_DIR when set and not blank, else
// the published storage path of "journal", else "journal" under the engine home.
std::filesystem::path resolve_journal_dir();

// Creates `directory` and its missing parents with mode 0700 (existing ones are left as they
// are); "create {path}: {system text}" on failure.
Result<void> create_private_dir(const std::filesystem::path& directory);

// Opens the journal directory for appending; Io "refusing {path}: {reason}" for a symbolic
// link, something that is not a directory, or a directory other users may write to.
Result<platform::UniqueFd> open_journal_dir(const std::filesystem::path& directory);

// Appends `line` and a line feed, with one write, to the thread's file in the open journal
// directory `directory_fd` (named `directory` in errors). The file is created 0600 when
// missing and set to 0600 when not; a link, a non-regular file or another user's file is
// refused ("refusing {path}: {reason}") and left as it is.
Result<void> append_journal_line(int directory_fd, const std::filesystem::path& directory, std::string_view thread_id,
                                 std::string_view line);
// The same for several lines of the file named `file_name` (a `journal_file_name`), with one
// open and one write and no copy: `led_lines` is a line feed followed by whole lines, each
// ending in a line feed; the leading one is written only when the file's last line is torn.
Result<void> append_journal_lines(int directory_fd, const std::filesystem::path& directory, const std::string& file_name,
                                  std::string_view led_lines);
// The same through `file`, the file's descriptor kept from an earlier append: opened (with the
// checks above) when it is empty or when the file it holds was removed since, and left open
// for the next append. A writer that appends to one file again and again opens it once.
Result<void> append_journal_lines(int directory_fd, const std::filesystem::path& directory, const std::string& file_name,
                                  std::string_view led_lines, platform::UniqueFd& file);

}  // namespace corvane::invocation::journal
