#include "account/private_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"

namespace corvane::account {

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    // Failures here surface as the write's own error below when they matter.
    while (::chmod(parent.c_str(), 0700) != 0 && errno == EINTR) {
    }
  }
  return platform::write_file_atomic(path, bytes, {.mode = 0600});
}

}  // namespace corvane::account
