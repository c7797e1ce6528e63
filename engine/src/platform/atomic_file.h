#pragma once
// Whole-file replacement that a crash cannot tear: the bytes go to a temporary file in the
// same directory, are flushed to disk, and the temporary file is renamed over the target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::platform {

struct AtomicWriteOptions {
  // Permission bits of the new file; 0600 for keys and sessions. Default 0644.
  unsigned mode = 0644;
  // Exactly `mode` (the default, so 0600 means 0600), or `mode` less the process umask, as
  // a file created with open(2) would get.
  bool less_umask = false;
};

// A failed file operation as the operating system reported it, for callers that word their
// own message (or name the file their own way).
struct OsError {
  int number = 0;
  // "{system message} (os error {n})".
  std::string text() const;
  // The shared error: Io with `text()` as its message and the cause the number tells
  // (NotFound for ENOENT, TimedOut for ETIMEDOUT).
  EngineError to_engine_error(std::string message) const;
};
template <typename T>
using OsResult = tl::expected<T, OsError>;

// Io errors name the path: "write {path}: {system text}".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               AtomicWriteOptions options = {});
OsResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options = {});

// Reads a whole file; none when it does not exist, an Io error for any other failure.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);
OsResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Appends one line (a newline is added) with a single write, creating the file when needed.
Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode = 0644);

}  // namespace corvane::platform
