/*
 * Replaces a whole file in the models directory by writing a temporary beside it and renaming that
 * over the old one. A reader therefore sees either the old text or the new, and a failed write
 * leaves the old file as it was. The temporary's name is fixed per file, so callers must keep two
 * writers of one file apart.
 */
#include "model/store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/fd_io.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

// Creates or truncates `path` (never through a symbolic link planted there) and writes
// `bytes`; the errno of the first failure, or 0.
int write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  // The data is synced before the caller renames the file into place. errno is read here because
  // close may overwrite it.
  int error = write_all_fd(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// For step "write" and subject "index" the message is "write index: {cause}".
EngineError step_error(std::string_view step, std::string_view what, int number) {
  const platform::OsError error{number};
  return error.to_engine_error(fmt::format("{} {}: {}", step, what, error.text()));
}

}  // namespace

Result<void> replace_store_file(std::string_view file_name, std::string_view what, std::string_view text) {
  auto dir = config::ensure_dir(models_dir());
  if (!dir) return fail(dir.error());
  const fs::path temporary = *dir / fmt::format("{}.tmp", file_name);
  if (int error = write_new_file(temporary, text); error != 0) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(step_error("write", what, error));
  }
  if (std::rename(temporary.c_str(), (*dir / std::string(file_name)).c_str()) != 0) {
    // Saved first, since removing the temporary may change errno.
    const int error = errno;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(step_error("commit", what, error));
  }
  return {};
}

}  // namespace corvane::model
