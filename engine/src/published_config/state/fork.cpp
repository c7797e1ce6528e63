#include "core/fd_io.h"
#include "published_config/state/fork.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "platform/safe_open.h"

namespace corvane::published_config::state {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kForkLog = "corvane_engine::cli::config_state";
constexpr std::string_view kForkPrefix = ".fork-tmp-";
constexpr auto kStaleForkAge = std::chrono::seconds(600);

EngineError io(std::string message) { return EngineError::io(std::move(message)); }

using platform::UniqueFd;

// Copies the bytes and permission bits of the regular file `name` of `source_dir` into
// `target_dir`. Neither end is reached through a link. False (nothing copied) when the file
// turns out to have other hard links: its content may belong to a file outside the tree.
Result<bool> copy_file_at(int source_dir, int target_dir, const std::string& name, const fs::path& source) {
  auto failure = [&](int error_number) {
    return fail(io(fmt::format("copy {}: {}", source.string(), os_error_text(error_number))));
  };
  UniqueFd in(::openat(source_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in) return failure(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return failure(EINVAL);
  if (info.st_nlink > 1) return false;
  UniqueFd out(::openat(target_dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        info.st_mode & 07777));
  if (!out) return failure(errno);
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    if (!write_all_fd(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) return failure(errno);
  }
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return failure(errno);
  if (::close(out.release()) != 0) return failure(errno);
  return true;
}

// Copies the open directory `source_dir` (at `source`) into the open directory `target_dir`
// (at `target`), entry by entry relative to both, adding the hard-linked files it skips.
Result<void> copy_tree_at(int source_dir, const fs::path& source, int target_dir, const fs::path& target,
                          std::vector<fs::path>& skipped) {
  int listing_fd = ::dup(source_dir);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    int saved = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return fail(io(fmt::format("read_dir {}: {}", source.string(), os_error_text(saved))));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  ::rewinddir(listing);
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return fail(io(fmt::format("dir entry: {}", os_error_text(errno))));
      return {};
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path from = source / name;
    struct stat info {};
    if (::fstatat(source_dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(io(fmt::format("dir entry: {}", os_error_text(errno))));
    }
    if (S_ISDIR(info.st_mode)) {
      UniqueFd child(::openat(source_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return fail(io(fmt::format("read_dir {}: {}", from.string(), os_error_text(errno))));
      if (::mkdirat(target_dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(io(fmt::format("mkdir {}: {}", (target / name).string(), os_error_text(errno))));
      }
      UniqueFd copy(::openat(target_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy) return fail(io(fmt::format("mkdir {}: {}", (target / name).string(), os_error_text(errno))));
      auto copied = copy_tree_at(child.get(), from, copy.get(), target / name, skipped);
      if (!copied) return copied;
    } else if (S_ISREG(info.st_mode)) {
      auto copied = info.st_nlink > 1 ? Result<bool>(false) : copy_file_at(source_dir, target_dir, name, from);
      if (!copied) return fail(copied.error());
      if (!*copied) {
        log_info(kForkLog, fmt::format("[config_state] fork skipped {}: it has other hard links", from.string()));
        skipped.push_back(from);
      }
    } else {
      log_info(kForkLog, fmt::format("[config_state] fork skipped {}: not a regular file or directory", from.string()));
    }
  }
}

// Removes the fork copies left in the open state root by a process that died before their
// rename, once they are old enough that no fork under way can still own them.
void remove_stale_fork_dirs(int root) {
  const int listing_fd = ::dup(root);
  DIR* opened = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (opened == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, ::closedir);
  ::rewinddir(listing.get());
  std::vector<std::string> stale;
  const auto now = wall_now();
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name.rfind(kForkPrefix, 0) != 0) continue;
    struct stat info {};
    if (::fstatat(root, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (now - modified > kStaleForkAge) stale.push_back(name);
  }
  for (const std::string& name : stale) {
    if (!platform::remove_tree_at(root, name)) ::unlinkat(root, name.c_str(), 0);  // a file or link of that name
  }
}

// Moves the finished copy into place within the open state root without replacing anything
// another process put there.
int rename_no_replace_at(int root, const std::string& from, const std::string& to) {
  if (::renameat2(root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::renameat(root, from.c_str(), root, to.c_str()) == 0 ? 0 : errno;
}

// Copies `source`, reached folder by folder from the engine home so that a linked state root
// is refused, into the open folder `to` (at `target`).
Result<std::vector<fs::path>> copy_tree_into(const fs::path& source, int to, const fs::path& target) {
  std::vector<fs::path> skipped;
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0 && errno == ENOENT) return skipped;
  auto from = platform::open_directory_below(config::resolve_home_dir(), source);
  if (!from) return fail(from.error());
  auto copied = copy_tree_at(from->get(), source, to, target, skipped);
  if (!copied) return fail(copied.error());
  return skipped;
}

// Makes the folder `name` in the open state root and copies `source` into it, leaving out the
// parent's warm-up ledger (the child warms up on its own).
Result<std::vector<fs::path>> copy_into_new_folder(const fs::path& source, int root, const std::string& name,
                                                   const fs::path& shown) {
  if (::mkdirat(root, name.c_str(), 0777) != 0) {
    return fail(io(fmt::format("mkdir {}: {}", shown.string(), os_error_text(errno))));
  }
  UniqueFd to(::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) return fail(io(fmt::format("mkdir {}: {}", shown.string(), os_error_text(errno))));
  auto copied = copy_tree_into(source, to.get(), shown);
  if (copied) ::unlinkat(to.get(), "warmup-ledger.json", 0);
  return copied;
}

Result<ForkResult> lineage_if_missing(const Lineage& lineage, const ConfigStateKey& child) {
  std::error_code ec;
  if (!fs::exists(config_state_lineage_path(child.config_id, child.version), ec)) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
  }
  return ForkResult{ForkOutcome::NotStartedHere, {}};
}

enum class Found { Missing, Directory };

// What lies at a version directory, never through a link: a link or anything but a
// directory is refused, so no fork reads from or writes into a place outside the state tree.
Result<Found> version_directory(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Found::Missing;
    return fail(io(fmt::format("fork {}: {}", path.string(), os_error_text(errno))));
  }
  if (S_ISLNK(info.st_mode)) return fail(io(fmt::format("refusing {}: it is a symbolic link", path.string())));
  if (!S_ISDIR(info.st_mode)) return fail(io(fmt::format("refusing {}: it is not a directory", path.string())));
  return Found::Directory;
}

}  // namespace

Result<std::vector<fs::path>> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0 && errno == ENOENT) return std::vector<fs::path>{};
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(io(fmt::format("mkdir {}: {}", target.string(), os_error_text(ec.value()))));
  auto to = platform::open_directory_below(config::resolve_home_dir(), target);
  if (!to) return fail(io(fmt::format("mkdir {}: {}", target.string(), to.error().message())));
  return copy_tree_into(source, to->get(), target);
}

Result<ForkResult> fork_config_state(const ConfigStateKey& parent, const ConfigStateKey& child,
                                     const Lineage& lineage) {
  fs::path child_dir = config_state_dir(child.config_id, child.version);
  fs::path parent_dir = config_state_dir(parent.config_id, parent.version);
  auto child_found = version_directory(child_dir);
  if (!child_found) return fail(child_found.error());
  if (*child_found == Found::Directory) return lineage_if_missing(lineage, child);
  auto parent_found = version_directory(parent_dir);
  if (!parent_found) return fail(parent_found.error());
  if (*parent_found == Found::Missing) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
    return ForkResult{ForkOutcome::StartedHere, {}};
  }

  // Made, renamed and cleaned up through the state root opened once: a link swapped in for it
  // after the check would take the copy elsewhere.
  const fs::path root = config_state_root(child.config_id);
  auto folder = config::open_state_dir(root);
  if (!folder) return fail(folder.error());
  remove_stale_fork_dirs(folder->get());
  const std::string temporary_name = std::string(kForkPrefix) + uuid_v4();
  const fs::path temporary = root / temporary_name;
  const std::string child_name = child_dir.filename().string();
  auto copied = copy_into_new_folder(parent_dir, folder->get(), temporary_name, temporary);
  if (!copied) {
    (void)platform::remove_tree_at(folder->get(), temporary_name);
    return fail(copied.error());
  }

  int renamed = rename_no_replace_at(folder->get(), temporary_name, child_name);
  if (renamed == 0) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
    return ForkResult{ForkOutcome::StartedHere, std::move(*copied)};
  }
  (void)platform::remove_tree_at(folder->get(), temporary_name);
  struct stat there {};
  if (::fstatat(folder->get(), child_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    return lineage_if_missing(lineage, child);
  }
  return fail(io(fmt::format("fork rename {} -> {}: {}", temporary.string(), child_dir.string(), os_error_text(renamed))));
}

}  // namespace corvane::published_config::state
