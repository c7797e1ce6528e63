#include "daemon/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/decimal_number.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::daemon {

namespace {

using platform::FileLock;
using platform::OsError;
using platform::OsResult;
using platform::UniqueFd;

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

EngineError lock_file_error(const std::filesystem::path& path, int number) {
  return OsError{number}.to_engine_error(fmt::format("lock file {}: {}", path.string(), os_error_text(number)));
}

void chmod_retrying(const char* path, mode_t mode) {
  while (::chmod(path, mode) != 0 && errno == EINTR) {
  }
}

std::optional<std::uint32_t> parse_lock_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto value = parse_decimal_u64(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> read_lock_fd(int fd) {
  std::string text;
  char buffer[256];
  for (off_t offset = 0; text.size() < 4096;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return parse_lock_text(text);
}

enum class Probe { Stale, Held, Gone };

// Looks at the lock file now at `path`: held when its flock is taken (the owner's id is then
// read into `holder`); stale when the flock can be taken, in which case the file is removed
// while the flock is held and only if `path` still names that same file.
Probe probe_and_clear(const std::filesystem::path& path, std::uint32_t& holder) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return Probe::Gone;
    // A file this process may not even open belongs to somebody else; it is not ours to remove.
    holder = read_daemon_lock_file(path).value_or(0);
    return Probe::Held;
  }
  const int descriptor = fd.get();
  holder = read_lock_fd(descriptor).value_or(0);
  auto locked = FileLock::try_lock(std::move(fd));
  if (!locked || !*locked) return Probe::Held;
  struct stat open_file {};
  struct stat named_file {};
  if (::fstat((*locked)->descriptor(), &open_file) == 0 && ::lstat(path.c_str(), &named_file) == 0 &&
      open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino) {
    ::unlink(path.c_str());
  }
  return Probe::Stale;
}

}  // namespace

std::filesystem::path placeholder_records_dir() {
  constexpr std::string_view kName = "corvane-sandbox-placeholders";
  // A runtime folder the session names but that is missing or not this user's would make the
  // daemon's enclosure fail to bind the records: /tmp serves then.
  if (auto xdg = env_get("XDG_RUNTIME_DIR"); xdg && xdg->starts_with('/')) {
    struct stat info {};
    if (::stat(xdg->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      return std::filesystem::path(*xdg) / kName;
    }
  }
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", kName, ::geteuid());
}

std::filesystem::path runtime_dir_path() { return config::resolve_data_dir("CORVANE_RUNTIME_DIR", "runtime"); }

Result<std::filesystem::path> ensure_runtime_dir() {
  auto dir = runtime_dir_path();
  auto os_failure = [&dir](int number) {
    return fail(OsError{number}.to_engine_error(
        fmt::format("runtime directory {}: {}", dir.string(), os_error_text(number))));
  };
  struct stat before {};
  const bool existed = ::stat(dir.c_str(), &before) == 0;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return os_failure(error.value());
  struct stat found {};
  if (::stat(dir.c_str(), &found) != 0) return os_failure(errno);
  // Whoever owns the folder can put its own socket in the daemon's place and read the engine's
  // frames: another user's folder is never used.
  if (found.st_uid != ::geteuid()) {
    return fail(EngineError::io(fmt::format("runtime folder {} belongs to uid {}; refusing it", dir.string(),
                                            found.st_uid)));
  }
  const mode_t mode = found.st_mode & 07777;
  if ((mode & 077) == 0) return dir;
  chmod_retrying(dir.c_str(), 0700);
  if (::stat(dir.c_str(), &found) != 0 || (found.st_mode & 077) != 0) {
    return fail(EngineError::io(fmt::format("runtime folder {} has mode {:04o} and cannot be made 0700; refusing it",
                                            dir.string(), mode)));
  }
  // A folder just made had only the umask's mode; one found open to others is worth a word.
  if (existed) {
    status_warning(fmt::format("runtime folder {} had mode {:04o}, open to other users; it is now 0700",
                               dir.string(), mode));
  }
  return dir;
}

platform::OsResult<platform::FileLock> create_pid_file(const std::filesystem::path& path, std::uint32_t pid) {
  if (has_nul(path)) return tl::make_unexpected(OsError{EINVAL});
  return FileLock::create_locked(path, std::to_string(pid));
}

Result<PidLockOutcome> acquire_pid_lock_file(const std::filesystem::path& path, std::uint32_t pid) {
  if (has_nul(path)) return fail(lock_file_error(path, EINVAL));
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(lock_file_error(path.parent_path(), error.value()));
  }
  auto created = create_pid_file(path, pid);
  if (created) return PidLockOutcome{PidLockOutcome::Kind::Acquired, pid, std::move(*created)};
  if (created.error().number != EEXIST) return fail(lock_file_error(path, created.error().number));
  // A folder (or anything else but a file) in the lock's place is no owner to wait for.
  if (struct stat found {}; ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
    return fail(lock_file_error(path, S_ISDIR(found.st_mode) ? EISDIR : EEXIST));
  }

  std::uint32_t holder = 0;
  if (probe_and_clear(path, holder) == Probe::Held) return PidLockOutcome{PidLockOutcome::Kind::HeldBy, holder, {}};

  created = create_pid_file(path, pid);
  if (created) return PidLockOutcome{PidLockOutcome::Kind::Acquired, pid, std::move(*created)};
  if (created.error().number != EEXIST) return fail(lock_file_error(path, created.error().number));
  // Another process won the race in between; there is no third attempt.
  return PidLockOutcome{PidLockOutcome::Kind::HeldBy, read_daemon_lock_file(path).value_or(0), {}};
}

std::optional<std::uint32_t> read_daemon_lock_file(const std::filesystem::path& path) {
  if (has_nul(path)) return std::nullopt;
  auto text = platform::read_whole_file(path);
  if (!text || !*text) return std::nullopt;
  return parse_lock_text(**text);
}

void release_pid_file_if_owned(const std::filesystem::path& path, std::uint32_t pid) {
  if (has_nul(path)) return;
  if (read_daemon_lock_file(path) == pid) ::unlink(path.c_str());
}

PidFileGuard::PidFileGuard(PidFileGuard&& other) noexcept
    : path_(std::move(other.path_)), pid_(other.pid_), lock_(std::move(other.lock_)), armed_(other.armed_) {
  other.armed_ = false;
}

PidFileGuard::~PidFileGuard() {
  // The file goes before the flock, so nobody finds it unlocked and takes it for stale.
  if (armed_) release_pid_file_if_owned(path_, pid_);
}

}  // namespace corvane::daemon
