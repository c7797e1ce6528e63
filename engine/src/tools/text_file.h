#pragma once
// Reading a file that a tool shows or searches as text: whole, from a regular file only, and
// never more than a ceiling, so that one huge or endless file cannot exhaust memory or hang a
// tool. Safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::tools {

// The largest file a tool loads: 64 MiB.
inline constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;

// Why a file could not be read as text.
struct TextReadError {
  enum class Cause {
    System,      // open, stat or read failed; `os_error` holds errno (EISDIR for a folder)
    NotRegular,  // a pipe, socket or device: reading it could block or never end
    TooLarge,    // more than the ceiling; `size` holds the size seen
    NotUtf8,     // the bytes are not valid UTF-8
  };
  Cause cause = Cause::System;
  int os_error = 0;
  std::uint64_t size = 0;

  // The system's own text for System ("No such file or directory (os error 2)"), else
  // "not a regular file", "file is {n} bytes, over the {max}-byte limit" or
  // "stream did not contain valid UTF-8".
  std::string describe(std::uint64_t max_bytes = kMaxReadBytes) const;
};

// The whole file as UTF-8 text. A file that grows past the ceiling while it is read counts as
// too large. The path is opened as given (links followed, as the tools' paths are confined
// before they come here).
tl::expected<std::string, TextReadError> read_text_file(const std::string& path,
                                                        std::uint64_t max_bytes = kMaxReadBytes);

}  // namespace corvane::tools
