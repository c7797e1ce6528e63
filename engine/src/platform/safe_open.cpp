/*
 * Opens, reads, creates and removes files and folders through descriptors, refusing symbolic links
 * at the names it guards and checking the opened object rather than its path. Descriptors travel
 * in `UniqueFd`, so an early error return closes whatever was open. Paths with several components
 * are walked one folder at a time, each opened relative to the previous descriptor, or handed to
 * openat2 with a rule against leaving the root. Functions that return `Result` word a refusal or
 * system error with the path; those that return `OsResult` pass on the bare errno for the caller
 * to interpret.
 */
#include "platform/safe_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "platform/atomic_file.h"

namespace corvane::platform {
namespace {

EngineError refusal(const std::filesystem::path& path, std::string_view reason) {
  return EngineError::io(fmt::format("refusing {}: {}", path.string(), reason));
}

EngineError system_failure(std::string_view verb, const std::filesystem::path& path, int error_number) {
  return OsError{error_number}.to_engine_error(fmt::format("{} {}: {}", verb, path.string(), os_error_text(error_number)));
}

// An open with O_NOFOLLOW fails with ELOOP on a link (ENOTDIR with O_DIRECTORY); tell that
// apart from a real failure by looking at the name itself.
bool names_a_link(int directory, const char* name) {
  // AT_SYMLINK_NOFOLLOW examines the name itself, so a link whose target is missing still counts
  // as one. A name that cannot be examined gives false, and callers then report their original
  // error.
  struct stat info {};
  return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Returns the reason as text for `refusal`, or none when the owner is the effective user.
std::optional<std::string> owner_problem(const struct stat& info) {
  if (info.st_uid == ::geteuid()) return std::nullopt;
  return fmt::format("it is owned by uid {}, not by the engine's user (uid {})", info.st_uid, ::geteuid());
}

Result<struct stat> stat_fd(int fd, const std::filesystem::path& path, std::string_view verb) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(system_failure(verb, path, errno));
  return info;
}

// An open directory, refused when asked and other users may write to it.
Result<UniqueFd> checked_directory(UniqueFd fd, const std::filesystem::path& path, bool refuse_writable_by_others) {
  // Only the write bit for others counts: mode 0775 passes, while 1777 is refused despite its
  // sticky bit, because 01777 & 0002 is not zero.
  if (refuse_writable_by_others) {
    auto info = stat_fd(fd.get(), path, "open");
    if (!info) return fail(info.error());
    if ((info->st_mode & S_IWOTH) != 0) {
      return fail(refusal(path, fmt::format("other users may write to it (mode {:04o})", info->st_mode & 07777)));
    }
  }
  return fd;
}

}  // namespace

// Closes the descriptor held so far before taking the new one. The folder walks below rely on
// this: moving `next` into `current` closes the parent, so a deep path does not pile up
// descriptors.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> read_private_file_if_exists(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
  // below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    // Saved at once, because `names_a_link` makes a system call of its own that can overwrite
    // errno.
    int saved = errno;
    // A missing file is a success holding an empty optional, distinct from an existing empty file,
    // which yields an empty string.
    if (saved == ENOENT) return std::optional<std::string>();
    if (saved == ELOOP || names_a_link(AT_FDCWD, path.c_str())) return fail(refusal(path, "it is a symbolic link"));
    return fail(system_failure("read", path, saved));
  }
  auto info = stat_fd(fd.get(), path, "read");
  if (!info) return fail(info.error());
  if (!S_ISREG(info->st_mode)) return fail(refusal(path, "it is not a regular file"));
  if (auto problem = owner_problem(*info)) return fail(refusal(path, *problem));
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave
  // nothing and pass.
  if ((info->st_mode & 077) != 0) {
    return fail(refusal(path, fmt::format("its mode {:04o} lets group or others in (0600 expected)",
                                          info->st_mode & 07777)));
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_failure("read", path, errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<UniqueFd> open_directory_nofollow(const std::filesystem::path& path, bool refuse_writable_by_others) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int saved = errno;
    // Asked before the ENOTDIR test, since a link can fail with ENOTDIR too and would otherwise be
    // reported as a non-directory.
    if (names_a_link(AT_FDCWD, path.c_str())) return fail(refusal(path, "it is a symbolic link"));
    if (saved == ENOTDIR) return fail(refusal(path, "it is not a directory"));
    return fail(system_failure("open", path, saved));
  }
  return checked_directory(std::move(fd), path, refuse_writable_by_others);
}

Result<UniqueFd> open_directory_below(const std::filesystem::path& base, const std::filesystem::path& path,
                                      bool refuse_writable_by_others, bool create_missing) {
  // The comparison is purely textual. With base /srv/data, the path /srv/data/a/b gives "a/b" and
  // is walked, /srv/other gives "../other" and counts as outside, and the base itself gives ".",
  // which the loop skips.
  const std::filesystem::path top = base.lexically_normal();
  const std::filesystem::path target = path.lexically_normal();
  const std::filesystem::path below = target.lexically_relative(top);
  const bool outside = below.empty() || *below.begin() == ".." || target.is_relative() != top.is_relative();
  if (create_missing) {
    // The walk below makes the folders under `base`; `base` (or a folder outside it) is made as given.
    std::error_code error;
    std::filesystem::create_directories(outside ? path : base, error);
    if (error) return fail(system_failure("create", outside ? path : base, error.value()));
  }
  if (outside) return open_directory_nofollow(path, refuse_writable_by_others);
  // No O_NOFOLLOW here: `base` may itself be a link, and only the components below it may not.
  UniqueFd current(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail(system_failure("open", top, errno));
  std::filesystem::path reached = top;
  for (const auto& component : below) {
    if (component == ".") continue;
    reached /= component;
    UniqueFd next(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create_missing) {
      // EEXIST is accepted because another process may have made the name since the failed open.
      // The second open still applies O_NOFOLLOW, so a link put there is refused.
      if (::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(system_failure("create", reached, errno));
      }
      next = UniqueFd(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      int saved = errno;
      if (names_a_link(current.get(), component.c_str())) return fail(refusal(reached, "it is a symbolic link"));
      if (saved == ENOTDIR) return fail(refusal(reached, "it is not a directory"));
      return fail(system_failure("open", reached, saved));
    }
    current = std::move(next);
  }
  // The write check applies to the final folder, not to those passed on the way.
  return checked_directory(std::move(current), path, refuse_writable_by_others);
}

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// ENOSYS on kernels before 5.6; EPERM or ENOSYS where a seccomp filter keeps it out.
OsResult<UniqueFd> open_with_openat2(int root, const std::filesystem::path& relative) {
  // Zeroed because openat2 rejects a nonzero mode when nothing is being created.
  struct open_how how {};
  how.flags = kDirectoryFlags;
  // RESOLVE_BENEATH still follows links that stay below `root`; a path that leaves it fails with
  // EXDEV.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  while (true) {
    long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN means the kernel could not rule out an escape while something was being renamed, so
    // the call is repeated, as after a signal.
    if (errno != EINTR && errno != EAGAIN) return tl::unexpected(OsError{errno});
  }
}

// One folder at a time, never through a link; ".." would climb out, so it is refused.
OsResult<UniqueFd> open_by_walk(int root, const std::filesystem::path& relative, bool create_missing) {
  // Works on a duplicate, because `current` is closed at each step and `root` remains the
  // caller's.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return tl::unexpected(OsError{errno});
  for (const auto& component : relative) {
    if (component.empty() || component == ".") continue;
    // EXDEV matches what openat2 reports for an escape. The walk is stricter, though: "a/../b" is
    // refused here even though it stays below the root.
    if (component == ".." || component.has_root_directory()) return tl::unexpected(OsError{EXDEV});
    UniqueFd next(::openat(current.get(), component.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && create_missing) {
      if (::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
        return tl::unexpected(OsError{errno});
      }
      next = UniqueFd(::openat(current.get(), component.c_str(), kDirectoryFlags | O_NOFOLLOW));
    }
    if (!next) {
      // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link: tell it as the link it is.
      const int failure = names_a_link(current.get(), component.c_str()) ? ELOOP : errno;
      return tl::unexpected(OsError{failure});
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

OsResult<UniqueFd> open_directory_beneath(int root, const std::filesystem::path& relative, bool create_missing) {
  if (relative.has_root_directory()) return tl::unexpected(OsError{EXDEV});
  // openat2 fails with ENOENT on an empty path, so "." stands for the root itself.
  const std::filesystem::path way = relative.empty() ? std::filesystem::path(".") : relative;
  auto opened = open_with_openat2(root, way);
  if (opened) return opened;
  const int failure = opened.error().number;
  // The walk makes missing folders; it also stands in where openat2 is not to be had.
  if (failure == ENOSYS || failure == EPERM || (failure == ENOENT && create_missing)) {
    // The walk starts again from `root`, reopening the folders that exist. It follows no links, so
    // "link/new" ends in ELOOP here even where openat2 would have followed "link".
    return open_by_walk(root, relative, create_missing);
  }
  return opened;
}

Result<UniqueFd> open_owned_file_for_append(int directory, std::string_view name, unsigned mode,
                                            const std::filesystem::path& display) {
  // A string_view need not end in a null byte, which openat requires.
  std::string owned(name);
  // Read and write: `line_to_append` reads the last byte to keep a torn line on its own.
  UniqueFd fd(::openat(directory, owned.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                                   O_NOCTTY, mode));
  if (!fd) {
    int saved = errno;
    if (saved == ELOOP || names_a_link(directory, owned.c_str())) return fail(refusal(display, "it is a symbolic link"));
    return fail(system_failure("append", display, saved));
  }
  auto info = stat_fd(fd.get(), display, "append");
  if (!info) return fail(info.error());
  if (!S_ISREG(info->st_mode)) return fail(refusal(display, "it is not a regular file"));
  if (auto problem = owner_problem(*info)) return fail(refusal(display, *problem));
  // The umask may have cut the mode at creation, and an existing file may carry another: asking
  // for 0640 under umask 077 creates 0600, which is set to 0640 here. This comes after the owner
  // check, so a file of another user is refused before its mode is touched.
  if ((info->st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
    return fail(system_failure("append", display, errno));
  }
  return fd;
}

// Stops at the first failure, leaving what was already removed gone. A missing `name` is an error,
// and so is a link in its place.
OsResult<void> remove_tree_at(int folder, const std::string& name) {
  const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) return tl::unexpected(OsError{errno});
  // On success the stream owns `child` and closes it on return; the number stays usable below as
  // long as `listing` lives. On failure ownership has not passed, hence the close by hand.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(child), ::closedir);
  if (!listing) {
    const int saved = errno;
    ::close(child);
    return tl::unexpected(OsError{saved});
  }
  // Listed whole before anything is removed: removing while reading may skip entries.
  std::vector<std::pair<std::string, bool>> entries;  // name, whether a folder
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return tl::unexpected(OsError{errno});
      break;
    }
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    struct stat info {};
    // Without following links, a link to a folder is recorded as a non-folder, so the link is
    // unlinked and its target is left alone.
    if (::fstatat(child, entry_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(OsError{errno});
    entries.emplace_back(entry_name, S_ISDIR(info.st_mode));
  }
  for (const auto& [entry_name, is_folder] : entries) {
    if (is_folder) {
      // Each level keeps its own folder open during the recursion, so nesting depth costs one
      // descriptor per level.
      if (auto removed = remove_tree_at(child, entry_name); !removed) return removed;
    } else if (::unlinkat(child, entry_name.c_str(), 0) != 0) {
      return tl::unexpected(OsError{errno});
    }
  }
  // Succeeds only on an empty folder, so an entry added after the listing makes the removal fail.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return tl::unexpected(OsError{errno});
  return {};
}

}  // namespace corvane::platform
