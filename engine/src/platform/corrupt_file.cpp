#include "platform/corrupt_file.h"

#include <system_error>

#include <fmt/format.h>

#include "core/status_line.h"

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

void warn_unreadable_file(const std::filesystem::path& file, std::string_view cause, std::string_view instead) {
  status_warning_once(fmt::format("{} could not be read ({}); {}", file.string(), cause, instead));
}

Result<std::filesystem::path> set_unreadable_file_aside(const std::filesystem::path& file, std::string_view cause,
                                                        std::string_view instead) {
  auto aside = keep_corrupt_file_aside(file);
  if (!aside) {
    status_warning_once(fmt::format("{} could not be read ({}) and could not be kept aside ({}); it is left as it is "
                                    "and not written over",
                                    file.string(), cause, aside.error().message()));
    return aside;
  }
  status_warning(
      fmt::format("{} could not be read ({}); kept it as {}; {}", file.string(), cause, aside->filename().string(), instead));
  return aside;
}

}  // namespace corvane::platform
