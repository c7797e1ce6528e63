#pragma once
// What this machine can hold before a local model is downloaded or loaded: total memory, the
// room left where models are stored, whether a GPU device exists, and the GPU's kind and
// video memory. Everything is read from Linux interfaces and fails soft: a fact that cannot
// be read is left unmeasured (0 or none) and never stops the probe.
//
// The file-system root and the `nvidia-smi` program are taken from a `HostProbe` so tests
// can give any machine; `probe_gpu_profile` uses the real ones, once per process (concurrent
// first callers wait for the one probe), and blocks while `nvidia-smi` runs. The rest keeps
// no state and runs on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::model {

struct HostCapacity {
  std::uint64_t total_memory_bytes = 0;  // "MemTotal:"; 0 when unreadable
  std::uint64_t free_disk_bytes = 0;     // on the models directory's file system; 0 when unknown
  bool gpu_present = false;
};

enum class GpuKind : std::uint8_t { None, Nvidia, Amd, Metal, Other };

struct HostGpuProfile {
  std::optional<double> vram_gb;  // GB of 1e9 bytes, when measured
  double ram_gb = 0.0;            // GB of 2^30 bytes; 0 when total memory is unknown
  GpuKind gpu = GpuKind::None;

  bool operator==(const HostGpuProfile&) const = default;
};

// Where the probe looks: "/dev", "/proc" and "/sys" below `root`, and the program run to ask
// the NVIDIA driver for its video memory (a path, or a name found on PATH).
struct HostProbe {
  std::filesystem::path root = "/";
  std::string nvidia_smi = "nvidia-smi";
};

// Memory (through the meminfo seam), the free space of the models directory, a GPU device.
HostCapacity probe_host_capacity(const HostProbe& probe = {});

// Bytes available to unprivileged users on the file system holding `path`, or, when it does
// not exist yet, its nearest existing ancestor. None for a path with a NUL byte or a failure.
std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& path);

// True when any of "/dev/nvidia0", "/dev/dri/renderD128", "/dev/kfd" exists below the root.
bool gpu_device_present(const HostProbe& probe = {});

// The GPU profile as probed now: NVIDIA (device node or driver, video memory from
// `nvidia-smi` with a time limit), else AMD through the DRM cards' "mem_info_vram_total"
// or "/dev/kfd", else another render node, else none.
HostGpuProfile read_gpu_profile(const HostProbe& probe);

// `read_gpu_profile` of the real machine, probed on first use and kept for the process.
const HostGpuProfile& probe_gpu_profile();

}  // namespace corvane::model
