/*
 * Lowers the core-file limit, then clears the dumpable flag, returning text for the first step
 * that fails.
 */
#include "platform/private_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error.h"

namespace corvane::platform {

std::optional<std::string> keep_memory_private() {
  // The hard limit is 0 too, so an unprivileged process cannot raise it again.
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return fmt::format("core-file limit not set to 0: {}", os_error_text(errno));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fmt::format("process not marked undumpable: {}", os_error_text(errno));
  return std::nullopt;
}

}  // namespace corvane::platform
