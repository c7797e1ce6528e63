/*
 * Builds two pictures of the host from small probes, each of which turns a failure into an empty
 * or false answer. The coarse one joins total memory, free disk and device nodes. The detailed one
 * settles the GPU's vendor first and then asks for video memory in that vendor's way: a child
 * process for NVIDIA, sysfs for AMD. Device, driver and sysfs paths go through host_path, so they
 * follow the probe's root, while the memory and disk figures take no probe at all.
 */
#include "model/host_capacity.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>

#include "core/unicode_text.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "resources/resource_budget.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

constexpr double kBytesPerGiB = 1073741824.0;
constexpr auto kNvidiaSmiTimeLimit = std::chrono::seconds(10);

// `absolute` (such as "/dev/kfd") below the probe's root.
fs::path host_path(const HostProbe& probe, std::string_view absolute) {
  // Joining an absolute path with "/" would replace the root, so the leading slash is dropped
  // first: root "/tmp/h" and "/dev/kfd" give "/tmp/h/dev/kfd".
  return probe.root / fs::path(absolute).relative_path();
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  // The error_code overload keeps exists from throwing; a path that cannot be examined counts as
  // absent.
  return fs::exists(path, error) && !error;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "24576" parses, while "24576 MiB", "-1" and a value above
  // 64 bits give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The largest of the MiB figures `nvidia-smi` prints, one per GPU, in GB.
std::optional<double> nvidia_vram_gb(const HostProbe& probe) {
  platform::ProcessSpec spec;
  spec.argv = {probe.nvidia_smi, "--query-gpu=memory.total", "--format=csv,noheader,nounits"};
  // The child process gets the environment without the engine's own "CORVANE_" variables.
  spec.environment = platform::current_environment_without_prefix("CORVANE_");
  platform::RunOptions options;
  options.timeout = kNvidiaSmiTimeLimit;
  auto run = platform::run_process(spec, options);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::optional<double> largest;
  std::string_view rest = run->stdout_text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const auto mib = parse_number(trim_unicode(rest.substr(0, end)));
    // Without a final newline, find gives npos: substr(0, npos) above took the whole remainder,
    // and emptying rest here ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A line that is not a number is skipped, so one GPU without a figure does not hide the
    // others.
    if (mib) largest = std::max(largest.value_or(*mib), *mib);
  }
  if (!largest) return std::nullopt;
  // MiB to bytes to GB of 1e9: 24576 MiB is 25769803776 bytes, about 25.77 GB.
  return *largest * 1024.0 * 1024.0 / 1e9;
}

// The largest "mem_info_vram_total" of the DRM cards ("card0", not "card0-HDMI-A-1"), in bytes.
std::optional<std::uint64_t> amd_vram_bytes(const HostProbe& probe) {
  std::error_code error;
  fs::directory_iterator cards(host_path(probe, "/sys/class/drm"), error);
  if (error) return std::nullopt;
  std::optional<std::uint64_t> largest;
  for (const auto& entry : cards) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    auto text = platform::read_whole_file(entry.path() / "device" / "mem_info_vram_total");
    if (!text || !*text) continue;
    if (auto bytes = parse_unsigned(trim_unicode(**text))) largest = std::max(largest.value_or(*bytes), *bytes);
  }
  return largest;
}

}  // namespace

std::optional<std::uint64_t> disk_free_bytes(const fs::path& path) {
  // c_str() below would end at the NUL, and statvfs would then measure a different, shorter path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  fs::path existing = path;
  while (!path_exists(existing)) {
    // The climb ends where no parent is left: at the root, or at the empty path that a relative
    // name such as "models" shrinks to.
    if (!existing.has_relative_path() || existing == existing.parent_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  struct statvfs info {};
  if (::statvfs(existing.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 are 4096000 bytes. Both are
  // widened before multiplying so that a narrower type cannot overflow.
  return static_cast<std::uint64_t>(info.f_frsize) * static_cast<std::uint64_t>(info.f_bavail);
}

bool gpu_device_present(const HostProbe& probe) {
  constexpr std::array<std::string_view, 3> kNodes = {"/dev/nvidia0", "/dev/dri/renderD128", "/dev/kfd"};
  return std::any_of(kNodes.begin(), kNodes.end(), [&](std::string_view node) { return path_exists(host_path(probe, node)); });
}

HostCapacity probe_host_capacity(const HostProbe& probe) {
  HostCapacity capacity;
  capacity.total_memory_bytes = resources::read_total_memory_bytes().value_or(0);
  capacity.free_disk_bytes = disk_free_bytes(models_dir()).value_or(0);
  capacity.gpu_present = gpu_device_present(probe);
  return capacity;
}

HostGpuProfile read_gpu_profile(const HostProbe& probe) {
  HostGpuProfile profile;
  profile.ram_gb = static_cast<double>(resources::read_total_memory_bytes().value_or(0)) / kBytesPerGiB;
  if (path_exists(host_path(probe, "/dev/nvidia0")) || path_exists(host_path(probe, "/proc/driver/nvidia"))) {
    profile.gpu = GpuKind::Nvidia;
    // A failed or timed-out query leaves the video memory unmeasured, but the kind stays Nvidia.
    profile.vram_gb = nvidia_vram_gb(probe);
  } else if (auto bytes = amd_vram_bytes(probe)) {
    profile.gpu = GpuKind::Amd;
    profile.vram_gb = static_cast<double>(*bytes) / 1e9;
  } else if (path_exists(host_path(probe, "/dev/kfd"))) {
    // Reached when no DRM card gave a readable figure, so AMD is reported without video memory.
    // The render node is tested last because it alone does not tell the vendor.
    profile.gpu = GpuKind::Amd;
  } else if (path_exists(host_path(probe, "/dev/dri/renderD128"))) {
    profile.gpu = GpuKind::Other;
  }
  return profile;
}

const HostGpuProfile& probe_gpu_profile() {
  static const HostGpuProfile profile = read_gpu_profile(HostProbe{});  // initialised once, thread-safe
  return profile;
}

}  // namespace corvane::model
