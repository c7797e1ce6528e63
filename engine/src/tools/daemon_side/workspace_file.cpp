/*
 * Turns a path into an open folder and a bare name, so that later calls act on that pair and not
 * on the path text. The path is first resolved and compared with the root, then its folder is
 * opened again beneath the root's descriptor. A replacement goes through the same pair, and its
 * errors can then be sorted into escapes and ordinary failures.
 */
#include "tools/daemon_side/workspace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tools/dir_entries.h"

namespace corvane::tools::daemon_side {

platform::OsResult<WorkspaceEntry> open_workspace_entry(std::string_view working_directory, std::string_view contained,
                                                        bool create_folders, bool follow_last_link) {
  std::error_code failure;
  const auto root = std::filesystem::canonical(std::filesystem::path(working_directory), failure);
  if (failure) return tl::unexpected(platform::OsError{failure.value()});
  auto named = std::filesystem::path(contained).lexically_normal();
  if (!named.has_filename()) named = named.parent_path();  // "dir/" names dir
  // Keeping the last name unresolved is what lets a delete hit the link: with l linking to t, this
  // gives t when following and l otherwise.
  const auto destination = follow_last_link
                               ? std::filesystem::weakly_canonical(named, failure)
                               : std::filesystem::weakly_canonical(named.parent_path(), failure) / named.filename();
  if (failure) return tl::unexpected(platform::OsError{failure.value()});
  // Both sides are resolved by now, so comparing text is enough: under /w, /w/a/f gives a/f, while
  // /x gives ../x and is refused. A plain "." is the root itself, which has no name inside it.
  const auto relative = destination.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return tl::unexpected(platform::OsError{EXDEV});
  if (relative == ".") return tl::unexpected(platform::OsError{EISDIR});

  platform::UniqueFd root_folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_folder) return tl::unexpected(platform::OsError{errno});
  auto folder = platform::open_directory_beneath(root_folder.get(), relative.parent_path(), create_folders);
  if (!folder) return tl::unexpected(folder.error());
  return WorkspaceEntry{std::move(*folder), relative.filename().string()};
}

platform::OsResult<void> replace_workspace_file(std::string_view working_directory, std::string_view contained,
                                                std::string_view bytes, platform::AtomicWriteOptions new_file) {
  auto entry = open_workspace_entry(working_directory, contained, true, true);
  if (!entry) return tl::unexpected(entry.error());
  platform::AtomicWriteOptions options = new_file;
  struct stat info {};
  // A missing name, or one that is not a regular file, leaves the caller's options untouched.
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    options.mode = info.st_mode & 07777;
    options.less_umask = false;
  }
  return platform::replace_file_at(entry->folder.get(), entry->name, bytes, options);
}

bool leads_out_of_workspace(const platform::OsError& error) { return error.number == EXDEV || error.number == ELOOP; }

}  // namespace corvane::tools::daemon_side
