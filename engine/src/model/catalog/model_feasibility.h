#pragma once
// Whether a model source can run on this machine at all, for some runtime that handles its
// weight format: each candidate runtime, in the format's order, is asked whether the model's
// approximate size fits the GPU profile (video memory for the GPU runtimes, unified memory
// for MLX, memory or video memory for the rest). A fact the probe did not measure never
// blocks a model. Pure functions; safe from any thread.

#include <optional>
#include <string>

#include "model/host_capacity.h"
#include "published_config/model_spec.h"

namespace corvane::model {

// None when `runtime` can hold a model of `size_gb` in `format` here, else why not: "runtime
// {name} needs a GPU — none detected on this machine", "runtime {name} needs ~{need} GB VRAM
// but only {vram} GB detected", "runtime mlx runs only on Apple silicon (Metal) — none
// detected", "model needs ~{need} GB but unified memory is {vram} GB", "model needs ~{need}
// GB to load but the machine has {ram} GB RAM (and no GPU fit)". The need is the size with
// a margin (×1.25 for safetensors, ×1.15 otherwise, plus 0.6 GB); 0 for the remote format
// or an unknown size.
std::optional<std::string> check_runtime_fit(published_config::RuntimeKind runtime,
                                             published_config::WeightFormat format, const HostGpuProfile& profile,
                                             double size_gb);

// None when the first runtime that fits exists, else "'{ref}' cannot run on this machine:
// {the first runtime's reason}".
std::optional<std::string> check_model_feasibility(const published_config::ModelSource& source,
                                                   const HostGpuProfile& profile);

}  // namespace corvane::model
