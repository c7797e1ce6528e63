// The host probe over a planted file-system root and a scripted `nvidia-smi`, and the
// feasibility of model sources on the profiles it gives.
#include "model/host_capacity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/seams.h"
#include "model/catalog/model_feasibility.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::RuntimeKind;
using published_config::WeightFormat;
using testing::write_text;

// The UTF-8 bytes of an em dash, which two of the expected refusal texts below contain.
constexpr std::string_view kCapacityDash = "\xe2\x80\x94";

// Gives each test an empty planted root, so a device node or driver directory counts only once a
// test plants it. The script lives in a second temporary directory, outside the tree being probed.
class HostProbeTest : public ::testing::Test {
 protected:
  // A file (or, ending in "/", a directory) below the planted root.
  void plant(const std::string& relative, const std::string& content = "") {
    // `relative` must not begin with a slash: joining an absolute path would replace the root and
    // write to the real file system.
    const fs::path path = root.path() / relative;
    if (relative.ends_with('/')) {
      fs::create_directories(path);
      return;
    }
    fs::create_directories(path.parent_path());
    write_text(path, content);
  }
  // A `nvidia-smi` stand-in that prints `output` and exits with `status`.
  std::string script(const std::string& output, int status = 0) {
    const fs::path path = tools.path() / "nvidia-smi";
    // The output becomes the format string of the shell's printf, inside single quotes. A test
    // therefore writes `\\n` in C++ for a line break, and the text must hold no percent sign or
    // single quote.
    write_text(path, "#!/bin/sh\nprintf '" + output + "'\nexit " + std::to_string(status) + "\n");
    // Without the execute permission the script could not be started, and the case would look like
    // a missing nvidia-smi.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // The default names a program that does not exist, so a test that plants no script does not run
  // the machine's own nvidia-smi.
  HostProbe probe(std::string nvidia_smi = "/nonexistent/nvidia-smi") const { return {root.path(), std::move(nvidia_smi)}; }

  testing::TempDir root;
  testing::TempDir tools;
  // MemFree comes first, so a reader that took the first figure instead of looking for MemTotal
  // would be caught.
  ScopedSeams meminfo{{.read_meminfo = [] { return std::string("MemFree: 1 kB\nMemTotal:       16384000 kB\n"); }}};
};

TEST_F(HostProbeTest, MemoryAndDiskAreMeasuredFromTheHost) {
  testing::TempDir models;
  ScopedEnv models_env{"CORVANE_MODELS_DIR", (models.path() / "not" / "yet").string()};
  const HostCapacity capacity = probe_host_capacity(probe());
  // 16384000 kB times 1024 gives 16777216000 bytes.
  EXPECT_EQ(capacity.total_memory_bytes, 16777216000u);
  EXPECT_FALSE(capacity.gpu_present);
  // A models directory that does not exist yet: the free space of its nearest ancestor.
  EXPECT_GT(capacity.free_disk_bytes, 0u);
  const auto ancestor = disk_free_bytes(models.path());
  ASSERT_TRUE(ancestor);
  // Other processes may write to the disk between the two measurements, hence a tolerance of 64
  // MiB rather than equality.
  EXPECT_NEAR(static_cast<double>(capacity.free_disk_bytes), static_cast<double>(*ancestor), 64.0 * 1024 * 1024);
  // The explicit length of 8 keeps the NUL byte and the `b` after it. Without it the string would
  // end at `/tmp/a`, an ordinary path.
  EXPECT_FALSE(disk_free_bytes(std::string("/tmp/a\0b", 8)));
  // RAM is counted in units of 1024³ bytes: 16777216000 / 1073741824 = 15.625. The video memory
  // figures in the next test use units of 10⁹ bytes.
  EXPECT_DOUBLE_EQ(read_gpu_profile(probe()).ram_gb, 15.625);

  // With no MemTotal to read, memory is reported as zero, which the feasibility check treats as
  // unknown and not as too small.
  ScopedSeams unreadable{{.read_meminfo = [] { return std::string(); }}};
  EXPECT_EQ(probe_host_capacity(probe()).total_memory_bytes, 0u);
  EXPECT_EQ(read_gpu_profile(probe()).ram_gb, 0.0);
}

TEST_F(HostProbeTest, TheGpuKindAndVideoMemoryComeFromTheFirstSignThatHolds) {
  // NVIDIA: the largest figure nvidia-smi prints, in MiB.
  plant("dev/nvidia0");
  EXPECT_TRUE(gpu_device_present(probe()));
  HostGpuProfile nvidia = read_gpu_profile(probe(script("8192\\n  24576 \\nN/A\\n")));
  EXPECT_EQ(nvidia.gpu, GpuKind::Nvidia);
  ASSERT_TRUE(nvidia.vram_gb);
  // 24576 MiB times 1048576 is 25769803776 bytes, or 25.769803776 in units of 10⁹. The padded line
  // is still read and the `N/A` line is passed over.
  EXPECT_NEAR(*nvidia.vram_gb, 25.769803776, 1e-9);
  // A failing or missing nvidia-smi leaves the memory unmeasured.
  EXPECT_EQ(read_gpu_profile(probe(script("8192\\n", 9))).vram_gb, std::nullopt);
  EXPECT_EQ(read_gpu_profile(probe()), (HostGpuProfile{std::nullopt, 15.625, GpuKind::Nvidia}));
  // With the device node gone and just the driver directory left, the profile still says Nvidia,
  // but gpu_device_present answers false: the two functions do not go by the same signs.
  fs::remove(root.path() / "dev" / "nvidia0");
  plant("proc/driver/nvidia/");
  EXPECT_EQ(read_gpu_profile(probe()).gpu, GpuKind::Nvidia);
  EXPECT_FALSE(gpu_device_present(probe()));
  fs::remove_all(root.path() / "proc");

  // AMD through the DRM cards: connectors such as "card0-HDMI-A-1" are not cards.
  plant("dev/dri/renderD128");
  plant("sys/class/drm/renderD128/");
  // If this connector were taken for a card, its figure would be the largest and would show up as
  // about 1000 GB in the check on card0.
  plant("sys/class/drm/card0-HDMI-A-1/device/mem_info_vram_total", "999999999999\n");
  plant("sys/class/drm/card1/device/mem_info_vram_total", "garbage\n");
  EXPECT_EQ(read_gpu_profile(probe()).gpu, GpuKind::Other) << "no card reports its memory yet";
  plant("sys/class/drm/card0/device/mem_info_vram_total", " 17163091968\n");
  const HostGpuProfile amd = read_gpu_profile(probe());
  EXPECT_EQ(amd.gpu, GpuKind::Amd);
  ASSERT_TRUE(amd.vram_gb);
  EXPECT_NEAR(*amd.vram_gb, 17.163091968, 1e-9);
  fs::remove_all(root.path() / "sys");

  // The render node planted earlier is still there, so this also shows that `dev/kfd` decides for
  // Amd ahead of the general answer Other. No memory figure comes with it.
  plant("dev/kfd");
  EXPECT_EQ(read_gpu_profile(probe()), (HostGpuProfile{std::nullopt, 15.625, GpuKind::Amd}));
  fs::remove_all(root.path() / "dev");
  EXPECT_EQ(read_gpu_profile(probe()).gpu, GpuKind::None);
  EXPECT_FALSE(gpu_device_present(probe()));
}

ModelSource sized(ModelArtifactKind kind, double size_gb) {
  ModelSource source;
  source.kind = kind;
  source.ref = "org/model";
  source.approx_size_gb = size_gb;
  return source;
}

// Runs the per-runtime check over a table, then the check on a whole model source, which takes the
// size from the source and puts its reference in front of the refusal.
TEST(ModelFeasibility, EachRuntimeIsAskedWhetherTheModelFits) {
  // The profile's fields are video memory, RAM and GPU kind, in that order. An empty first field
  // means unmeasured, not zero.
  const HostGpuProfile cpu_8gb{std::nullopt, 8.0, GpuKind::None};
  const HostGpuProfile nvidia_unmeasured{std::nullopt, 8.0, GpuKind::Nvidia};
  const HostGpuProfile nvidia_8gb{8.0, 8.0, GpuKind::Nvidia};
  const HostGpuProfile metal_16gb{16.0, 16.0, GpuKind::Metal};
  struct Case {
    std::string name;
    RuntimeKind runtime;
    WeightFormat format;
    HostGpuProfile profile;
    double size_gb;
    // Empty when the model may run, otherwise the complete refusal text.
    std::optional<std::string> expected;
  };
  // The need is more than the model's size: 10 GB of weights ask for about 12.1 GB, and 8 GB under
  // Vllm for about 10.6 GB, so an 8 GB model is refused on an 8 GB GPU. Unmeasured memory does not
  // refuse a model, but a missing GPU does for Vllm.
  const std::vector<Case> cases = {
      {"llama.cpp 4 GB on 8 GB RAM", RuntimeKind::LlamaCpp, WeightFormat::Gguf, cpu_8gb, 4.0, std::nullopt},
      {"llama.cpp 10 GB on 8 GB RAM", RuntimeKind::LlamaCpp, WeightFormat::Gguf, cpu_8gb, 10.0,
       "model needs ~12.1 GB to load but the machine has 8.0 GB RAM (and no GPU fit)"},
      {"ollama the same", RuntimeKind::Ollama, WeightFormat::Gguf, cpu_8gb, 10.0,
       "model needs ~12.1 GB to load but the machine has 8.0 GB RAM (and no GPU fit)"},
      {"llama.cpp fits in video memory", RuntimeKind::LlamaCpp, WeightFormat::Gguf, {16.0, 8.0, GpuKind::Nvidia}, 10.0,
       std::nullopt},
      {"unknown RAM never blocks", RuntimeKind::LlamaCpp, WeightFormat::Gguf, {std::nullopt, 0.0, GpuKind::None}, 99.0,
       std::nullopt},
      {"vllm without GPU", RuntimeKind::Vllm, WeightFormat::Gguf, cpu_8gb, 10.0,
       fmt::format("runtime Vllm needs a GPU {} none detected on this machine", kCapacityDash)},
      {"vllm with unmeasured VRAM", RuntimeKind::Vllm, WeightFormat::Safetensors, nvidia_unmeasured, 2.0, std::nullopt},
      {"vllm too small a GPU", RuntimeKind::Vllm, WeightFormat::Safetensors, nvidia_8gb, 8.0,
       "runtime Vllm needs ~10.6 GB VRAM but only 8.0 GB detected"},
      {"mlx off Apple", RuntimeKind::Mlx, WeightFormat::Mlx, nvidia_8gb, 1.0,
       fmt::format("runtime mlx runs only on Apple silicon (Metal) {} none detected", kCapacityDash)},
      {"mlx too big", RuntimeKind::Mlx, WeightFormat::Mlx, metal_16gb, 20.0,
       "model needs ~23.6 GB but unified memory is 16.0 GB"},
      {"cloud always", RuntimeKind::CloudServerless, WeightFormat::Remote, cpu_8gb, 500.0, std::nullopt},
      {"remote needs nothing", RuntimeKind::Ollama, WeightFormat::Remote, cpu_8gb, 500.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_runtime_fit(c.runtime, c.format, c.profile, c.size_gb), c.expected);
  }

  EXPECT_EQ(check_model_feasibility(sized(ModelArtifactKind::Gguf, 4.0), cpu_8gb), std::nullopt);
  EXPECT_EQ(check_model_feasibility(sized(ModelArtifactKind::Gguf, 10.0), cpu_8gb),
            "'org/model' cannot run on this machine: model needs ~12.1 GB to load but the machine has 8.0 GB RAM (and "
            "no GPU fit)");
  // The GPU is present but its memory is unknown, so the source is let through, as in the Vllm row
  // of the table.
  EXPECT_EQ(check_model_feasibility(sized(ModelArtifactKind::Safetensors, 2.0), nvidia_unmeasured), std::nullopt);
}

}  // namespace
}  // namespace corvane::model
