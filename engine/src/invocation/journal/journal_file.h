#pragma once
// Where the invocation journal writes: one JSON-lines file per conversation thread, named
// after the thread id with every character that is neither a Unicode letter or digit nor "-"
// replaced by "_". Since "/" and "." both become "_", no thread id can name a file outside
// the journal directory. The directory and the files hold tool payloads, so they are made
// private to the user (0700 and 0600). Plain functions, safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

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

// Appends `line` and a line feed to the thread's file in `directory` with one write,
// creating the file with mode 0600 when missing.
Result<void> append_journal_line(const std::filesystem::path& directory, std::string_view thread_id,
                                 std::string_view line);

}  // namespace corvane::invocation::journal
