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
  // Permission bits of the new file; 0600 for keys and sessions. Default 0644 before umask.
  unsigned mode = 0644;
};

// Io errors name the path: "write {path}: {system text}".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               AtomicWriteOptions options = {});

// Reads a whole file; none when it does not exist, an Io error for any other failure.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Appends one line (a newline is added) with a single write, creating the file when needed.
// Io errors name the path: "append {path}: {system text}".
Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode = 0644);

// Where an append failed, for callers that word their own errors: opening (or creating) the
// file, or writing the line; with the system's error number.
struct AppendFailure {
  enum class Step { Open, Write };
  Step step = Step::Open;
  int error_number = 0;
};
tl::expected<void, AppendFailure> try_append_line(const std::filesystem::path& path, std::string_view line,
                                                  unsigned mode = 0644);

}  // namespace corvane::platform
