#include "platform/corrupt_file.h"

#include <system_error>

#include <fmt/format.h>

namespace corvane::platform {
namespace {

std::filesystem::path free_corrupt_name(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::path candidate = file.string() + ".corrupt";
  for (int n = 2; std::filesystem::exists(candidate, ignored) || std::filesystem::is_symlink(candidate, ignored); ++n) {
    candidate = fmt::format("{}.{}.corrupt", file.string(), n);
  }
  return candidate;
}

}  // namespace

Result<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& file) {
  std::filesystem::path aside = free_corrupt_name(file);
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  if (error) return fail(EngineError::io(fmt::format("rename {}: {}", file.string(), os_error_text(error.value()))));
  return aside;
}

}  // namespace corvane::platform
