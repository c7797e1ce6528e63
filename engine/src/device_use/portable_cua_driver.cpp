#include "device_use/portable_cua_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/fd_io.h"
#include "core/utf8_repair.h"
#include "device_use/blocking_jobs.h"
#include "device_use/process_table.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace corvane::device_use {
namespace {

EngineError refused(std::string_view operation) {
  return EngineError::internal(fmt::format("{} not available in portable driver", operation));
}

EngineError io_failure(std::string_view operation, const std::string& path, int error_number) {
  return EngineError::io(fmt::format("{} {}: {}", operation, path, os_error_text(error_number)));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Result<std::string> read_file(const std::string& path) {
  auto content = platform::read_whole_file(path);
  if (!content) return fail(io_failure("fs_read", path, content.error().number));
  if (!*content) return fail(io_failure("fs_read", path, ENOENT));
  return std::move(**content);
}

Result<std::uint64_t> write_file(const std::string& path, std::string_view content) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(io_failure("mkdir", parent.string(), error.value()));
  }
  // A plain write, as the caller asked: the file keeps its identity, mode and links.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_failure("fs_write", path, errno));
  const bool written = write_all_fd(fd, content);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) return fail(io_failure("fs_write", path, write_error));
  if (!closed) return fail(io_failure("fs_write", path, errno));
  return content.size();
}

Result<std::vector<std::string>> read_directory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return fail(io_failure("list_dir", path, errno));
  std::vector<std::string> entries;
  while (true) {
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return fail(EngineError::io(fmt::format("read_dir entry: {}", os_error_text(errno))));
      break;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(to_utf8_lossy((std::filesystem::path(path) / name).string()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

std::string expand_home_path(const std::string& path) {
  if (path.starts_with("~/")) {
    // Joined, not concatenated: "~/" alone keeps the trailing separator.
    if (auto home = config::user_home_dir()) return (*home / path.substr(2)).string();
  }
  return path;
}

std::vector<CuaCapability> PortableCuaDriver::capabilities() const { return {7, 4, 5}; }

Result<DisplayTopology> PortableCuaDriver::list_displays() const {
  const PixelRect screen{0, 0, 1920, 1080};
  return DisplayTopology{"primary", {DisplayInfo{"primary", screen, 1.0f, true}}, screen.width, screen.height, 1.0f};
}

Result<std::string> PortableCuaDriver::screenshot(std::optional<PixelRect>) const { return fail(refused("screenshot")); }

Result<std::vector<WindowInfo>> PortableCuaDriver::list_windows() const { return std::vector<WindowInfo>{}; }

Result<void> PortableCuaDriver::focus_window(const std::string&) const { return fail(refused("focus_window")); }

Result<std::optional<std::uint32_t>> PortableCuaDriver::launch(const std::string& name) const {
  // The program is chosen by a model: it gets the engine's environment without the account key.
  auto child = platform::UnkilledChild::start(
      {.argv = {name}, .environment = platform::current_environment_without({"CORVANE_KEY"})});
  if (!child) return fail(EngineError::io(fmt::format("launch {}: {}", name, child.error().text())));
  // Dropping the handle hands the child to the engine's reaper; it is never stopped.
  return static_cast<std::uint32_t>(child->pid());
}

Result<void> PortableCuaDriver::click(std::int32_t, std::int32_t, MouseButton) const { return fail(refused("click")); }

Result<void> PortableCuaDriver::double_click(std::int32_t, std::int32_t, MouseButton) const {
  return fail(refused("double_click"));
}

Result<void> PortableCuaDriver::move_mouse(std::int32_t, std::int32_t) const { return fail(refused("move_mouse")); }

Result<void> PortableCuaDriver::type_text(const std::string&) const { return fail(refused("type_text")); }

Result<void> PortableCuaDriver::press_chord(const KeyChord&) const { return fail(refused("press_chord")); }

Result<std::string> PortableCuaDriver::clipboard_read() const { return fail(refused("clipboard_read")); }

Result<void> PortableCuaDriver::clipboard_write(const std::string&) const { return fail(refused("clipboard_write")); }

Result<std::string> PortableCuaDriver::fs_read(const std::string& path) const {
  const std::string expanded = expand_home_path(path);
  return run_blocking<std::string>("device-fs-read", fmt::format("fs_read {}: ", expanded),
                                   [expanded] { return read_file(expanded); });
}

Result<std::uint64_t> PortableCuaDriver::fs_write(const std::string& path, std::string_view content) const {
  const std::string expanded = expand_home_path(path);
  return run_blocking<std::uint64_t>("device-fs-write", fmt::format("fs_write {}: ", expanded),
                                     [expanded, content] { return write_file(expanded, content); });
}

Result<std::vector<std::string>> PortableCuaDriver::list_dir(const std::string& path) const {
  const std::string expanded = expand_home_path(path);
  return run_blocking<std::vector<std::string>>("device-list-dir", fmt::format("list_dir {}: ", expanded),
                                                [expanded] { return read_directory(expanded); });
}

Result<std::vector<ProcessInfo>> PortableCuaDriver::list_processes() const {
  return run_blocking<std::vector<ProcessInfo>>("device-processes", "read /proc: ",
                                                [] { return list_processes_under("/proc"); });
}

}  // namespace corvane::device_use
