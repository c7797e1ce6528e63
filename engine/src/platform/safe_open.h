#pragma once
// Opening files and directories without following a link someone else planted: every open
// here refuses a symbolic link as its last component, never blocks on a FIFO or device, and
// checks what it opened (type, owner, mode) on the descriptor itself, so the file judged is
// the file used. Files that hold secrets (keys, sessions, the vault) are read through
// `read_private_file_if_exists`; directories the engine writes into are opened once and their
// files reached relative to them. Plain functions and an owning handle; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/atomic_file.h"

namespace corvane::platform {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Reads a file that holds a secret. None when it does not exist. Anything but a regular file
// owned by the engine's user with no group or other permission bits is refused, and left as
// it is, with an Io error "refusing {path}: {reason}" (a symbolic link, not a regular file,
// owned by another user, or a mode that lets others in); other failures are
// "read {path}: {system text}".
Result<std::optional<std::string>> read_private_file_if_exists(const std::filesystem::path& path);

// Opens `path` as a directory, refusing a symbolic link ("refusing {path}: it is a symbolic
// link") and anything else that is not a directory; with `refuse_writable_by_others`, also a
// directory that other users may write to. Errno-style failures: "open {path}: {system text}";
// a missing directory gives the ENOENT text.
Result<UniqueFd> open_directory_nofollow(const std::filesystem::path& path, bool refuse_writable_by_others = false);

// The same, reached component by component from `base` when `path` lies below it (compared
// lexically): each folder between them is opened with O_NOFOLLOW|O_DIRECTORY from the one
// before, so a planted link anywhere below `base` is refused ("refusing {folder}: it is a
// symbolic link"), not only one at the last component. `base` itself is opened as given: a
// link the user made for the engine home is theirs. A path outside `base` is opened as
// `open_directory_nofollow` opens it. With `create_missing`, missing folders are made (0777
// less the umask): `base` itself, or a path outside it, as `mkdir -p` makes it, and each folder
// below `base` inside the one opened before it, so none is ever made through a link; "create
// {folder}: {system text}" when one cannot be.
Result<UniqueFd> open_directory_below(const std::filesystem::path& base, const std::filesystem::path& path,
                                      bool refuse_writable_by_others = false, bool create_missing = false);

// Opens the folder `relative` below the open directory `root` (an empty path is `root` itself)
// so that nothing on the way can lead out of it, even when a folder is swapped for a link while
// the open runs: `openat2` with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS where the kernel has
// it, otherwise a walk that opens each folder with O_NOFOLLOW|O_DIRECTORY from the one before.
// With `create_missing`, missing folders are made (0777 less the umask) on the way. Failures
// are the system's: EXDEV or ELOOP where the way leads out or through a link, ENOTDIR, ENOENT.
OsResult<UniqueFd> open_directory_beneath(int root, const std::filesystem::path& relative, bool create_missing);

// Removes the folder `name` inside the open directory `folder` with everything in it, each
// folder opened from the one before and never through a link (a link inside is removed, not
// followed). Stops at the first failure, with the system's error.
OsResult<void> remove_tree_at(int folder, const std::string& name);

// Opens `name` inside the open directory `directory` for appending (created with `mode` when
// missing), refusing a link or a non-regular file and a file of another user; an existing
// file's permission bits are set to `mode`. `display` names the file in errors, which read
// like those above.
Result<UniqueFd> open_owned_file_for_append(int directory, std::string_view name, unsigned mode,
                                            const std::filesystem::path& display);

}  // namespace corvane::platform
