/*
 * Maps a thread id to its file name, prepares the journal directory and appends finished lines to
 * the thread's file. The directory is created and opened first; its descriptor then goes into each
 * append, which reaches the file by name relative to it. All appends end in the overload that
 * takes a kept descriptor, where a removed file is reopened and a torn last line is closed off.
 */
#include "invocation/journal/journal_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "config/data_dirs.h"
#include "core/fd_io.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::invocation::journal {
namespace {

// Takes code points of zero and up only; the caller sorts out the negative value of an ill-formed
// sequence first. "_" need not be listed, since its replacement is "_" too.
bool keeps_in_stem(UChar32 c) { return c == '-' || is_alphanumeric(static_cast<char32_t>(c)); }

}  // namespace

// Different ids can share a stem: "a b" and "a/b" both give "a_b", and their lines then differ by
// the "threadId" in each.
std::string journal_file_stem(std::string_view thread_id) {
  std::string stem;
  stem.reserve(thread_id.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(thread_id.data());
  const auto length = static_cast<std::int32_t>(thread_id.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t start = offset;
    UChar32 c = 0;
    // Moves `offset` past the sequence and makes `c` negative when it is ill-formed, so `start`
    // must be saved before. A valid "€" (three bytes) gives one "_", but its first two bytes alone
    // give "__".
    U8_NEXT(bytes, offset, length, c);
    if (c >= 0 && keeps_in_stem(c)) {
      stem.append(thread_id.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    } else if (c >= 0) {
      stem.push_back('_');
    } else {
      stem.append(static_cast<std::size_t>(offset - start), '_');
    }
  }
  return stem;
}

std::string journal_file_name(std::string_view thread_id) { return fmt::format("{}.jsonl", journal_file_stem(thread_id)); }

std::filesystem::path resolve_journal_dir() { return config::resolve_data_dir("CORVANE_JOURNAL_DIR", "journal"); }

Result<void> create_private_dir(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    // Only a directory made here gets its mode set; one that exists takes the EEXIST path below
    // and keeps its own.
    if (::mkdir(partial.c_str(), 0700) == 0) {
      ::chmod(partial.c_str(), 0700);  // the umask may have taken bits the mode asked for
      continue;
    }
    if (errno == EEXIST) continue;
    return fail(EngineError::io(fmt::format("create {}: {}", partial.string(), os_error_text(errno))));
  }
  std::error_code error;
  // EEXIST is also reported for a plain file, so the last component is checked once more. The
  // check follows links; refusing one is left to `open_journal_dir`.
  if (!std::filesystem::is_directory(directory, error)) {
    return fail(EngineError::io(fmt::format("create {}: {}", directory.string(), os_error_text(ENOTDIR))));
  }
  return {};
}

Result<platform::UniqueFd> open_journal_dir(const std::filesystem::path& directory) {
  // A link planted anywhere below the engine home would send the journal elsewhere.
  return config::open_state_dir(directory, /*refuse_writable_by_others=*/true);
}

Result<void> append_journal_line(int directory_fd, const std::filesystem::path& directory, std::string_view thread_id,
                                 std::string_view line) {
  std::string led_line;
  led_line.reserve(line.size() + 2);
  led_line += '\n';
  led_line += line;
  led_line += '\n';
  return append_journal_lines(directory_fd, directory, journal_file_name(thread_id), led_line);
}

Result<void> append_journal_lines(int directory_fd, const std::filesystem::path& directory, const std::string& name,
                                  std::string_view led_lines) {
  platform::UniqueFd file;
  return append_journal_lines(directory_fd, directory, name, led_lines, file);
}

Result<void> append_journal_lines(int directory_fd, const std::filesystem::path& directory, const std::string& name,
                                  std::string_view led_lines, platform::UniqueFd& file) {
  // A kept descriptor of a file removed since would write lines nobody can read.
  struct stat info {};
  if (file && (::fstat(file.get(), &info) != 0 || info.st_nlink == 0)) file = platform::UniqueFd();
  if (!file) {
    auto opened = platform::open_owned_file_for_append(directory_fd, name, 0600, directory / name);
    if (!opened) return fail(opened.error());
    file = std::move(*opened);
  }
  // The one rule for a torn last line: it asks for a lead before an empty line.
  const bool torn = platform::line_to_append(file.get(), {}).size() > 1;
  // `led_lines` must hold at least its lead, as `substr(1)` throws on an empty view. For "\n{}\n",
  // a torn file gets all four bytes, so the fragment ends on its own line; otherwise three are
  // written.
  if (!write_all_fd(file.get(), torn ? led_lines : led_lines.substr(1))) {
    // Saved before the descriptor is dropped, because closing it may change errno. With `file`
    // empty, the next append opens the file again with all checks, and its torn test catches a
    // line that this write left half done.
    const int cause = errno;
    file = platform::UniqueFd();
    return fail(EngineError::io(fmt::format("append {}: {}", (directory / name).string(), os_error_text(cause))));
  }
  return {};
}

}  // namespace corvane::invocation::journal
