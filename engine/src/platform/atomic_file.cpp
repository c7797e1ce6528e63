#include "core/fd_io.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/seams.h"
#include "platform/directory_flushes.h"
#include "platform/spare_file.h"

namespace corvane::platform {
namespace {

EngineError io_error(std::string_view verb, const std::filesystem::path& path, int error_number) {
  return OsError{error_number}.to_engine_error(fmt::format("{} {}: {}", verb, path.string(), os_error_text(error_number)));
}

// Stands for a write that took no byte, which leaves no error number of its own.
constexpr int kShortWrite = -1;
// Stands for a path holding a NUL byte, which the system calls would cut short.
constexpr int kNulInName = -2;

std::string failure_text(int number) {
  if (number == kShortWrite) return "failed to write whole buffer";
  if (number == kNulInName) return "file name contained an unexpected NUL byte";
  return os_error_text(number);
}

// Flushes the file at `path` through a descriptor of its own; the errno, or 0.
int flush_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int saved = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      saved = errno;
      break;
    }
  }
  ::close(fd);
  return saved;
}

// Writes `bytes` to the newly opened `fd`, sets an exact mode, flushes (unless `flush` is
// false: the caller flushes it later) and closes it; the errno of the first failure, or 0.
int fill_and_close(int fd, std::string_view bytes, const AtomicWriteOptions& options, bool flush = true) {
  // The creation mode is reduced by the umask; set it exactly so 0600 means 0600.
  if (options.mode && !options.less_umask) ::fchmod(fd, *options.mode);
  errno = 0;
  bool written = write_all_fd(fd, bytes);
  int saved = written ? 0 : (errno != 0 ? errno : kShortWrite);
  while (flush && saved == 0 && ::fsync(fd) != 0) {
    if (errno != EINTR) saved = errno;
  }
  ::close(fd);
  return saved;
}

int open_temporary(int directory_fd, const std::filesystem::path& temporary, unsigned create_mode) {
  while (true) {
    int fd = ::openat(directory_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Creates or truncates `temporary` (never through a symbolic link), writes `bytes` and flushes
// them; the errno of the first failure (or kShortWrite), 0 on success.
int write_synced(const std::filesystem::path& temporary, std::string_view bytes, const AtomicWriteOptions& options) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, options.mode.value_or(0666));
  if (fd < 0) return errno;
  return fill_and_close(fd, bytes, options);
}

std::string random_hex32() {
  std::string uuid = uuid_v4();
  std::erase(uuid, '-');
  return uuid;
}

struct ReplaceFailure {
  enum class Step { Write, Commit };
  Step step = Step::Write;
  int number = 0;
  std::filesystem::path temporary;
};

// The first step of `write_file_atomic`: the temporary beside `path` written and flushed; it
// is removed when the step fails.
tl::expected<std::filesystem::path, ReplaceFailure> write_temporary_at(int directory_fd,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view bytes,
                                                                      const AtomicWriteOptions& options,
                                                                      bool flush = true) {
  std::filesystem::path temporary = temporary_path_for(path, random_hex32(), options.temporary);
  if (path.native().find('\0') != std::string::npos) {
    return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Write, kNulInName, temporary});
  }
  const unsigned create_mode = options.mode.value_or(0666);
  int fd = open_temporary(directory_fd, temporary, create_mode);
  if (fd < 0) return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Write, errno, temporary});
  if (int saved = fill_and_close(fd, bytes, options, flush); saved != 0) {
    ::unlinkat(directory_fd, temporary.c_str(), 0);
    return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Write, saved, temporary});
  }
  return temporary;
}

// The second step: the temporary renamed over `path` (removed when the rename fails).
tl::expected<void, ReplaceFailure> rename_temporary_at(int directory_fd, const std::filesystem::path& temporary,
                                                       const std::filesystem::path& path) {
  if (::renameat(directory_fd, temporary.c_str(), directory_fd, path.c_str()) != 0) {
    int saved = errno;
    ::unlinkat(directory_fd, temporary.c_str(), 0);
    return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Commit, saved, temporary});
  }
  return {};
}

void sync_directory_at(int directory_fd, const std::filesystem::path& path) {
  if (directory_fd == AT_FDCWD) {
    sync_directory(path.parent_path());
  } else {
    ::fsync(directory_fd);
  }
}

// The steps of `write_file_atomic` relative to `directory_fd`; the temporary file is removed
// whenever a step fails.
tl::expected<void, ReplaceFailure> replace_at(int directory_fd, const std::filesystem::path& path,
                                              std::string_view bytes, const AtomicWriteOptions& options) {
  if (options.swap_with_spare && path.native().find('\0') == std::string::npos) {
    const SpareReplacement replaced = replace_through_spare(directory_fd, path, bytes, options);
    using Outcome = SpareReplacement::Outcome;
    switch (replaced.outcome) {
      case Outcome::Replaced:
        if (options.directory_flush) sync_directory_at(directory_fd, path);
        return {};
      case Outcome::WriteFailed:
      case Outcome::CommitFailed: {
        const bool commit = replaced.outcome == Outcome::CommitFailed;
        return tl::unexpected(ReplaceFailure{commit ? ReplaceFailure::Step::Commit : ReplaceFailure::Step::Write,
                                             replaced.number != 0 ? replaced.number : kShortWrite,
                                             spare_path_for(path)});
      }
      case Outcome::Unusable:
        break;  // the ordinary way
    }
  }
  auto temporary = write_temporary_at(directory_fd, path, bytes, options);
  if (!temporary) return tl::unexpected(std::move(temporary.error()));
  if (auto renamed = rename_temporary_at(directory_fd, *temporary, path); !renamed) return renamed;
  if (options.directory_flush) sync_directory_at(directory_fd, path);
  return {};
}

// For the callers that only take an error number, the two in-process failures read as EIO
// and EINVAL.
OsError os_error_of(const ReplaceFailure& failure) {
  if (failure.number == kShortWrite) return OsError{EIO};
  if (failure.number == kNulInName) return OsError{EINVAL};
  return OsError{failure.number};
}

}  // namespace

// A failure to sync the directory is ignored: the rename has happened, and the new content is
// the file's whichever way a crash falls. Writers replacing files of one directory together
// share its flushes.
void sync_directory(const std::filesystem::path& directory) {
  static auto* flushes = new DirectoryFlushes([](const std::filesystem::path& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  });  // never destroyed: files may be written while the process exits
  flushes->flush(directory);
}

std::string OsError::text() const { return os_error_text(number); }

EngineError OsError::to_engine_error(std::string message) const {
  EngineError error = EngineError::io(std::move(message));
  if (number == ENOENT) return std::move(error).with(EngineError::Cause::NotFound);
  if (number == ETIMEDOUT) return std::move(error).with(EngineError::Cause::TimedOut);
  return error;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view hex,
                                         TemporaryName naming) {
  const std::string name = path.filename().string();
  std::string temporary;
  const std::size_t dot = name.rfind('.');
  if (naming == TemporaryName::Hidden) {
    temporary = fmt::format(".tmp.{}", hex);
  } else if (naming == TemporaryName::ReplaceExtension && dot != std::string::npos && dot != 0) {
    temporary = fmt::format("{}tmp.{}", name.substr(0, dot + 1), hex);
  } else {
    temporary = fmt::format("{}.tmp.{}", name, hex);
  }
  return path.parent_path() / temporary;
}

OsResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  return replace_file_at(AT_FDCWD, path.string(), bytes, options);
}

OsResult<void> replace_file_at(int directory_fd, std::string_view name, std::string_view bytes,
                               AtomicWriteOptions options) {
  auto replaced = replace_at(directory_fd, std::filesystem::path(name), bytes, options);
  if (!replaced) return tl::unexpected(os_error_of(replaced.error()));
  return {};
}

namespace {

Result<void> engine_error_of(const ReplaceFailure& failure, const std::filesystem::path& path) {
  const bool commit = failure.step == ReplaceFailure::Step::Commit;
  const std::filesystem::path& named = commit ? path : failure.temporary;
  return fail(os_error_of(failure).to_engine_error(
      fmt::format("{} {}: {}", commit ? "commit" : "write", named.string(), failure_text(failure.number))));
}

// The files a `write_files_atomic` (or a commit of a large file) replaced, let go of after it
// returns. Freeing a replaced
// file's blocks can cost as much as writing its successor (some disks discard blocks as they
// are freed), and it is no part of the new contents' durability: each target's old inode is
// held through an O_PATH descriptor across its rename, and the descriptors are closed on a
// thread of their own. At most an eighth of the process's descriptor limit is held at once;
// a target past that is let go of by its rename, as a single replacement's is.
class ReplacedFiles {
 public:
  ReplacedFiles() = default;
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;
  ~ReplacedFiles() { release(); }

  // Before `path` is renamed over; only when it holds at least `smallest` bytes.
  void hold(const std::filesystem::path& path, std::uint64_t smallest = 0) {
    // A small file is told by one stat, without opening and closing it: most commits are small.
    if (struct stat info {}; smallest > 0 && (::lstat(path.c_str(), &info) != 0 ||
                                              static_cast<std::uint64_t>(info.st_size) < smallest)) {
      return;
    }
    if (held_.fetch_add(1) >= budget()) {
      --held_;
      return;
    }
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      --held_;
      return;
    }
    fds_.push_back(fd);
  }

 private:
  static std::size_t budget() {
    static const std::size_t limit = [] {
      rlimit limits{};
      if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY) return std::size_t{128};
      return static_cast<std::size_t>(limits.rlim_cur / 8);
    }();
    return limit;
  }

  void release() noexcept {
    if (fds_.empty()) return;
    auto close_all = [](const std::vector<int>& fds) {
      for (int fd : fds) ::close(fd);
      held_ -= fds.size();
    };
    try {
      std::thread([fds = fds_, close_all] { close_all(fds); }).detach();
    } catch (...) {
      close_all(fds_);  // no thread to be had: let go of them here
    }
    fds_.clear();
  }

  static inline std::atomic<std::size_t> held_{0};
  std::vector<int> fds_;
};

// Whether syncfs(2) returns the write-back errors met since its descriptor was opened: from
// Linux 5.8 on; before that it returns 0 whatever became of the data.
bool syncfs_reports_errors() {
  static const bool reports = [] {
    utsname names{};
    unsigned major = 0;
    unsigned minor = 0;
    if (::uname(&names) != 0 || std::sscanf(names.release, "%u.%u", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// From this many files on, a batch is flushed by one sync of the file system it is on: each
// file's own flush waits on its own commits, so a large batch costs many of them even on
// many threads, where the one sync writes them all out with one commit and one flush of the
// disk's cache. A small batch keeps its own flushes: the sync also writes out whatever else
// is waiting on the file system.
constexpr std::size_t kBatchSyncedWhole = 64;

// A descriptor on the one file system every folder of `files` is on, opened before any of
// them is written so that its sync reports every write-back error met since; -1 when the
// batch is small, spans file systems, or the sync could not report an error.
int open_file_system_of(std::span<const FileToWrite> files) {
  if (files.size() < kBatchSyncedWhole || !syncfs_reports_errors()) return -1;
  std::vector<std::filesystem::path> folders;
  int fd = -1;
  struct stat first {};
  for (const auto& file : files) {
    std::filesystem::path folder = file.path.parent_path();
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    if (fd < 0) {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return -1;
      if (::fstat(fd, &first) != 0) {
        ::close(fd);
        return -1;
      }
    } else if (struct stat info {}; ::stat(folder.c_str(), &info) != 0 || info.st_dev != first.st_dev) {
      ::close(fd);
      return -1;
    }
    folders.push_back(std::move(folder));
  }
  return fd;
}

// Flushes the written temporaries of a batch: by one sync of their file system through
// `file_system_fd` when there is one, and by their own flushes, many at a time, when there is
// none or the sync reports an error (the error may be another file's on the same file system,
// so each file's own flush tells whether it is this batch's; a failed write-back stays
// unreported until a descriptor reports it, so a flush through a new one still sees it).
void flush_temporaries(std::vector<tl::expected<std::filesystem::path, ReplaceFailure>>& temporaries,
                       int file_system_fd) {
  if (file_system_fd >= 0 && ::syncfs(file_system_fd) == 0) return;
  // Many flushes in flight at once: the file system commits overlapping flushes together,
  // where one after another each waits for its own commit.
  constexpr std::size_t kFlushThreads = 64;
  std::atomic<std::size_t> next{0};
  auto flush_some = [&] {
    for (std::size_t i = next++; i < temporaries.size(); i = next++) {
      if (int saved = flush_file(*temporaries[i]); saved != 0) {
        temporaries[i] = tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Write, saved, *temporaries[i]});
      }
    }
  };
  std::vector<std::jthread> flushers;
  for (std::size_t t = 1; t < std::min(kFlushThreads, temporaries.size()); ++t) flushers.emplace_back(flush_some);
  flush_some();
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  auto replaced = replace_at(AT_FDCWD, path, bytes, options);
  if (replaced) return {};
  return engine_error_of(replaced.error(), path);
}

Result<void> write_file_atomic_at(int directory_fd, const std::filesystem::path& path, std::string_view bytes,
                                  AtomicWriteOptions options) {
  auto replaced = replace_at(directory_fd, path.filename(), bytes, options);
  if (replaced) return {};
  ReplaceFailure failure = replaced.error();
  failure.temporary = path.parent_path() / failure.temporary.filename();
  return engine_error_of(failure, path);
}

Result<void> write_files_atomic(std::span<const FileToWrite> files, AtomicWriteOptions options) {
  // The files are written one after another (creating files in one directory does not
  // overlap), then flushed together.
  const int file_system_fd = open_file_system_of(files);
  std::vector<tl::expected<std::filesystem::path, ReplaceFailure>> temporaries;
  temporaries.reserve(files.size());
  bool written = true;
  for (const auto& file : files) {
    if (written) temporaries.push_back(write_temporary_at(AT_FDCWD, file.path, file.bytes, options, false));
    written = written && temporaries.back();
  }
  if (written) flush_temporaries(temporaries, file_system_fd);
  if (file_system_fd >= 0) ::close(file_system_fd);
  const auto failed = std::find_if(temporaries.begin(), temporaries.end(), [](const auto& t) { return !t; });
  if (failed != temporaries.end()) {
    for (const auto& temporary : temporaries) {
      ::unlink(temporary ? temporary->c_str() : temporary.error().temporary.c_str());
    }
    return engine_error_of(failed->error(), files[static_cast<std::size_t>(failed - temporaries.begin())].path);
  }
  std::vector<std::filesystem::path> directories;
  ReplacedFiles replaced;
  for (std::size_t i = 0; i < files.size(); ++i) {
    replaced.hold(files[i].path);
    if (auto renamed = rename_temporary_at(AT_FDCWD, *temporaries[i], files[i].path); !renamed) {
      for (std::size_t j = i + 1; j < files.size(); ++j) ::unlink(temporaries[j]->c_str());
      for (const auto& directory : directories) sync_directory(directory);
      return engine_error_of(renamed.error(), files[i].path);
    }
    if (std::find(directories.begin(), directories.end(), files[i].path.parent_path()) == directories.end()) {
      directories.push_back(files[i].path.parent_path());
    }
  }
  for (const auto& directory : directories) sync_directory(directory);
  return {};
}

Result<void> write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                               AtomicWriteOptions options) {
  if (int saved = write_synced(temporary, bytes, options); saved != 0) {
    return fail(OsError{saved == kShortWrite ? EIO : saved}.to_engine_error(
        fmt::format("write {}: {}", temporary.string(), failure_text(saved))));
  }
  return {};
}

Result<void> commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  if (auto committed = try_commit_file(temporary, path); !committed) {
    return fail(io_error("commit", path, committed.error().number));
  }
  return {};
}

OsResult<void> try_write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                                     AtomicWriteOptions options) {
  if (int saved = write_synced(temporary, bytes, options); saved != 0) {
    return tl::unexpected(OsError{saved == kShortWrite ? EIO : saved});
  }
  return {};
}

OsResult<void> try_commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  // A large file replaced is let go of after the call, as a batch's are; a small one's blocks
  // cost less to free than a thread to free them on.
  constexpr std::uint64_t kHeldFrom = std::uint64_t{1} << 20;
  ReplacedFiles replaced;
  replaced.hold(path, kHeldFrom);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return tl::unexpected(OsError{errno});
  sync_directory(path.parent_path());
  return {};
}

OsResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, ReadLock lock) {
  return read_whole_file_at(AT_FDCWD, path.string(), /*follow_links=*/true, lock);
}

OsResult<std::optional<std::string>> read_whole_file_at(int directory_fd, std::string_view name, bool follow_links,
                                                        ReadLock lock) {
  const std::string owned(name);
  int fd = ::openat(directory_fd, owned.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW | O_NONBLOCK));
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return tl::unexpected(OsError{errno});
  }
  // Released by the close below. A failure leaves the read unlocked (see `ReadLock::Shared`).
  if (lock == ReadLock::Shared) lock_for_reading(fd);
  std::string content;
  // Sized for the whole file where its size is known, so a large one is not copied as the
  // string grows.
  if (struct stat info {}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return tl::unexpected(OsError{saved});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail(io_error("read", path, text.error().number));
  return std::move(*text);
}

std::string line_to_append(int fd, std::string_view line) {
  std::string record;
  struct stat metadata {};
  char last = '\n';
  if (::fstat(fd, &metadata) == 0 && metadata.st_size > 0 && ::pread(fd, &last, 1, metadata.st_size - 1) == 1 &&
      last != '\n') {
    record += '\n';
  }
  record.append(line);
  record += '\n';
  return record;
}

namespace {

// The `written` bytes an append left before it failed end at the descriptor's offset (every
// write of a file opened for appending goes to its end). They are cut off while nothing was
// appended after them, so that a reader never meets half a record.
void cut_back_torn_append(int fd, std::size_t written) {
  if (written == 0) return;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat metadata {};
  if (end < static_cast<off_t>(written) || ::fstat(fd, &metadata) != 0 || metadata.st_size != end) return;
  while (::ftruncate(fd, end - static_cast<off_t>(written)) != 0 && errno == EINTR) {
  }
}

}  // namespace

tl::expected<void, AppendFailure> append_line_to_fd(int fd, std::string_view line) {
  std::string record = line_to_append(fd, line);
  errno = 0;
  const std::size_t written = write_fd_prefix(fd, record);
  if (written == record.size()) return {};
  // A write that took nothing leaves no error number of its own.
  const int error = errno != 0 ? errno : EIO;
  cut_back_torn_append(fd, written);
  return tl::unexpected(AppendFailure{AppendFailure::Step::Write, OsError{error}});
}

tl::expected<void, AppendFailure> try_append_line(const std::filesystem::path& path, std::string_view line,
                                                  unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(AppendFailure{AppendFailure::Step::Open, OsError{errno}});
  auto appended = append_line_to_fd(fd, line);
  ::close(fd);
  return appended;
}

Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode) {
  auto appended = try_append_line(path, line, mode);
  if (!appended) return fail(io_error("append", path, appended.error().error.number));
  return {};
}

}  // namespace corvane::platform
