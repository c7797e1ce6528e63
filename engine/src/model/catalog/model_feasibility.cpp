/*
 * Estimates the memory a model needs from its file size and format, and compares it with what the
 * host profile reports. check_model_feasibility tries the runtimes listed for the format until one
 * fits, and check_runtime_fit judges a single runtime and words the refusal. Nothing is stored
 * between calls.
 */
#include "model/catalog/model_feasibility.h"

#include <fmt/format.h>

#include "model/source_spec.h"

namespace corvane::model {
namespace {

using published_config::RuntimeKind;
using published_config::WeightFormat;

// A runtime not named here, and not handled by name in check_runtime_fit, falls through to the RAM
// check, so a new GPU-only runtime has to be added.
bool is_gpu_runtime(RuntimeKind runtime) {
  return runtime == RuntimeKind::Vllm || runtime == RuntimeKind::Sglang || runtime == RuntimeKind::ExLlamaV2 ||
         runtime == RuntimeKind::ExLlamaV3 || runtime == RuntimeKind::TensorRtLlm;
}

// For 8 GB of safetensors this gives 8 × 1.25 + 0.6 = 10.6 GB, for other local formats 9.8 GB. The
// early 0 keeps the fixed 0.6 from being charged to an unknown size.
double memory_needed_gb(WeightFormat format, double size_gb) {
  if (size_gb <= 0 || format == WeightFormat::Remote) return 0;
  return size_gb * (format == WeightFormat::Safetensors ? 1.25 : 1.15) + 0.6;
}

}  // namespace

std::optional<std::string> check_runtime_fit(RuntimeKind runtime, WeightFormat format, const HostGpuProfile& profile,
                                             double size_gb) {
  if (runtime == RuntimeKind::CloudServerless || runtime == RuntimeKind::ExternalCli ||
      runtime == RuntimeKind::PlatformFunded) {
    return std::nullopt;
  }
  const double need = memory_needed_gb(format, size_gb);
  const std::string_view name = published_config::variant_name(runtime);
  if (is_gpu_runtime(runtime)) {
    // Comes before any size comparison, so a missing GPU refuses the runtime even when the model's
    // size is unknown.
    if (profile.gpu == GpuKind::None) {
      return fmt::format("runtime {} needs a GPU \xe2\x80\x94 none detected on this machine", name);
    }
    if (profile.vram_gb && need > *profile.vram_gb) {
      return fmt::format("runtime {} needs ~{:.1f} GB VRAM but only {:.1f} GB detected", name, need, *profile.vram_gb);
    }
    return std::nullopt;
  }
  if (runtime == RuntimeKind::Mlx) {
    if (profile.gpu != GpuKind::Metal) {
      return std::string("runtime mlx runs only on Apple silicon (Metal) \xe2\x80\x94 none detected");
    }
    if (profile.vram_gb && need > *profile.vram_gb) {
      return fmt::format("model needs ~{:.1f} GB but unified memory is {:.1f} GB", need, *profile.vram_gb);
    }
    return std::nullopt;
  }
  // Video memory and RAM are alternatives and are never added up: a need of 12 GB fails on 8 GB of
  // video memory but passes with 16 GB of RAM.
  if (profile.vram_gb && need > 0 && *profile.vram_gb >= need) return std::nullopt;
  // Half a gigabyte of overshoot is tolerated: with 16 GB of RAM a need of 16.4 passes and 16.6 is
  // refused. A RAM figure of 0 counts as not measured.
  if (profile.ram_gb <= 0 || need <= profile.ram_gb + 0.5) return std::nullopt;
  return fmt::format("model needs ~{:.1f} GB to load but the machine has {:.1f} GB RAM (and no GPU fit)", need,
                     profile.ram_gb);
}

std::optional<std::string> check_model_feasibility(const published_config::ModelSource& source,
                                                   const HostGpuProfile& profile) {
  const auto spec = model_spec_from_source(source);
  std::optional<std::string> first_failure;
  for (RuntimeKind runtime : published_config::runtimes_for_format(spec.format)) {
    auto failure = check_runtime_fit(runtime, spec.format, profile, source.approx_size_gb);
    if (!failure) return std::nullopt;
    // Later reasons are dropped, so the message speaks for the format's first listed runtime.
    if (!first_failure) first_failure = std::move(failure);
  }
  if (!first_failure) return std::nullopt;  // a format no runtime is listed for is not refused here
  return fmt::format("'{}' cannot run on this machine: {}", source.ref, *first_failure);
}

}  // namespace corvane::model
