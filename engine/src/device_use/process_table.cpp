#include "device_use/process_table.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"

namespace corvane::device_use {
namespace {

struct ProcDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::uint32_t> process_id(std::string_view name) {
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

std::string read_or_empty(const std::filesystem::path& path) {
  auto content = platform::read_whole_file(path);
  return content && *content ? std::move(**content) : std::string();
}

std::string short_name(const std::filesystem::path& entry, std::uint32_t pid) {
  auto content = platform::read_whole_file(entry / "comm");
  if (content && *content && is_valid_utf8(**content)) {
    std::string_view trimmed = trim_unicode(**content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fmt::format("pid-{}", pid);
}

std::optional<std::string> command_line(const std::filesystem::path& entry) {
  const std::string bytes = read_or_empty(entry / "cmdline");
  if (bytes.empty()) return std::nullopt;
  std::string text = to_utf8_lossy(bytes);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return std::string(trim_unicode(text));
}

std::optional<std::chrono::sys_seconds> entry_time(const std::filesystem::path& entry) {
  struct stat info {};
  if (::stat(entry.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
}

}  // namespace

Result<std::vector<ProcessInfo>> list_processes_under(const std::filesystem::path& proc_root) {
  std::unique_ptr<DIR, ProcDirCloser> dir(::opendir(proc_root.c_str()));
  if (!dir) return fail(EngineError::io(fmt::format("read {}: {}", proc_root.string(), os_error_text(errno))));
  std::vector<ProcessInfo> processes;
  std::set<std::uint32_t> seen;
  while (true) {
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return fail(EngineError::io(fmt::format("{} entry: {}", proc_root.string(), os_error_text(errno))));
      break;
    }
    const auto pid = process_id(found->d_name);
    if (!pid || !seen.insert(*pid).second) continue;
    const std::filesystem::path entry = proc_root / found->d_name;
    processes.push_back({*pid, short_name(entry, *pid), command_line(entry), entry_time(entry)});
  }
  std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return processes;
}

}  // namespace corvane::device_use
