#include "core/fd_io.h"
#include "published_config/state/fork.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"

namespace corvane::published_config::state {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::config_state";
constexpr std::string_view kForkPrefix = ".fork-tmp-";
constexpr auto kStaleForkAge = std::chrono::seconds(600);

EngineError io(std::string message) { return EngineError::io(std::move(message)); }

// Copies one regular file's bytes and permission bits. Neither end is reached through a link.
Result<void> copy_file_bytes(const fs::path& source, const fs::path& target) {
  auto failure = [&](int error_number) {
    return fail(io(fmt::format("copy {}: {}", source.string(), os_error_text(error_number))));
  };
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return failure(errno);
  struct stat info {};
  int opened_error = ::fstat(in, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
  if (opened_error != 0) {
    ::close(in);
    return failure(opened_error);
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    int saved = errno;
    ::close(in);
    return failure(saved);
  }
  char buffer[65536];
  int saved = 0;
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      saved = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all_fd(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      saved = errno;
      break;
    }
  }
  if (saved == 0 && ::fchmod(out, info.st_mode & 07777) != 0) saved = errno;
  ::close(in);
  if (::close(out) != 0 && saved == 0) saved = errno;
  if (saved != 0) return failure(saved);
  return {};
}

void remove_stale_fork_dirs(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return;
  auto now = wall_now();
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (name.rfind(kForkPrefix, 0) != 0) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (now - modified <= kStaleForkAge) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Moves the finished copy into place without replacing anything another process put there.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<ForkOutcome> lineage_if_missing(const Lineage& lineage, const ConfigStateKey& child) {
  std::error_code ec;
  if (!fs::exists(config_state_lineage_path(child.config_id, child.version), ec)) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
  }
  return ForkOutcome::NotStartedHere;
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return {};
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(io(fmt::format("mkdir {}: {}", target.string(), os_error_text(ec.value()))));
  fs::directory_iterator entries(source, ec);
  if (ec) return fail(io(fmt::format("read_dir {}: {}", source.string(), os_error_text(ec.value()))));
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io(fmt::format("dir entry: {}", os_error_text(ec.value()))));
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return fail(io(fmt::format("dir entry: {}", os_error_text(ec.value()))));
    if (fs::is_directory(status)) {
      auto copied = copy_dir_recursive(from, to);
      if (!copied) return copied;
    } else if (fs::is_regular_file(status)) {
      auto copied = copy_file_bytes(from, to);
      if (!copied) return copied;
    } else {
      log_info(kLogTarget, fmt::format("[config_state] fork skipped {}: not a regular file or directory", from.string()));
    }
  }
  return {};
}

Result<ForkOutcome> fork_config_state(const ConfigStateKey& parent, const ConfigStateKey& child,
                                      const Lineage& lineage) {
  fs::path child_dir = config_state_dir(child.config_id, child.version);
  fs::path parent_dir = config_state_dir(parent.config_id, parent.version);
  std::error_code ec;
  if (fs::exists(child_dir, ec)) return lineage_if_missing(lineage, child);
  if (!fs::exists(parent_dir, ec)) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
    return ForkOutcome::StartedHere;
  }

  auto root = config::ensure_dir(config_state_root(child.config_id));
  if (!root) return fail(root.error());
  remove_stale_fork_dirs(*root);
  fs::path temporary = *root / (std::string(kForkPrefix) + uuid_v4());
  if (auto copied = copy_dir_recursive(parent_dir, temporary); !copied) {
    fs::remove_all(temporary, ec);
    return fail(copied.error());
  }
  fs::remove(temporary / "warmup-ledger.json", ec);

  int renamed = rename_no_replace(temporary, child_dir);
  if (renamed == 0) {
    auto written = write_config_state_lineage(lineage, child);
    if (!written) return fail(written.error());
    return ForkOutcome::StartedHere;
  }
  fs::remove_all(temporary, ec);
  if (fs::exists(child_dir, ec)) return lineage_if_missing(lineage, child);
  return fail(io(fmt::format("fork rename {} -> {}: {}", temporary.string(), child_dir.string(), os_error_text(renamed))));
}

}  // namespace corvane::published_config::state
