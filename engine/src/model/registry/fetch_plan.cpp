/*
 * Turns a listing into an ordered download plan by dispatching on the weight format to one planner
 * per family. Each planner picks the weights first, then adds the side files its runtime needs,
 * and returns a sentence tail as the error as soon as something required is absent. Listing order
 * carries through to the plan and decides which file wins when several match a GGUF quant. Nothing
 * here touches the network or keeps state.
 */
#include "model/registry/fetch_plan.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::model::registry {
namespace {

using published_config::WeightFormat;
using Plan = tl::expected<FetchPlan, std::string>;

// Fixed names count only at the repository root: byte-for-byte equal to a listed path.
bool listed(const Listing& listing, std::string_view name) {
  return std::ranges::find(listing, name) != listing.end();
}

bool has_suffix_ci(std::string_view path, std::string_view lower_suffix) {
  // Only the path is lowered, so the suffix must be passed in lower case already; contains_ci
  // lowers both sides.
  return to_lower_ascii(path).ends_with(lower_suffix);
}

bool contains_ci(std::string_view path, std::string_view needle) {
  return to_lower_ascii(path).find(to_lower_ascii(needle)) != std::string::npos;
}

bool five_digits(std::string_view text) {
  return text.size() == 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

void append_if_listed(FetchPlan& plan, const Listing& listing, std::string_view name, bool required) {
  // An unlisted file is passed over silently even when `required` is true: the flag describes a
  // file that is in the plan, it does not demand that the file exist.
  if (listed(listing, name)) plan.push_back({std::string(name), required});
}

Plan plan_safetensors_family(WeightFormat format, const std::optional<std::string>& quant, const Listing& listing) {
  const bool exllama = format == WeightFormat::Exl2 || format == WeightFormat::Exl3;
  // The quant narrows the weights for the two EXL formats only; for the others it is dropped here.
  auto plan = select_safetensors_weights(listing, exllama ? quant : std::nullopt);
  if (!plan) return plan;
  if (!listed(listing, "config.json")) {
    return tl::unexpected(std::string("has no config.json — the runtime needs it at the repo root"));
  }
  plan->push_back({"config.json", true});
  // This file is not demanded of a GPTQ or AWQ repository, but once listed its download must
  // succeed.
  if (format == WeightFormat::Gptq || format == WeightFormat::Awq) append_if_listed(*plan, listing, "quantize_config.json", true);
  if (exllama) append_if_listed(*plan, listing, "measurement.json", false);
  std::ranges::move(auxiliary_files(listing), std::back_inserter(*plan));
  return plan;
}

tl::expected<std::string, std::string> select_gguf(const std::optional<std::string>& quant,
                                                   const std::optional<std::string>& file, const Listing& listing) {
  // A named file settles the choice, so a quant given beside it is not looked at. It must equal a
  // listed path exactly, including letter case and directory.
  if (file) {
    if (!listed(listing, *file)) return tl::unexpected(fmt::format("has no '{}'", *file));
    return *file;
  }
  std::vector<std::string> candidates;
  std::ranges::copy_if(listing, std::back_inserter(candidates),
                       [](const std::string& path) { return has_suffix_ci(path, ".gguf"); });
  if (quant) {
    // The quant may stand anywhere in the path, directories included, and the first match in
    // listing order wins. Several matches are therefore no error, unlike several files without a
    // quant.
    const auto match = std::ranges::find_if(candidates, [&](const std::string& path) { return contains_ci(path, *quant); });
    if (match == candidates.end()) return tl::unexpected(fmt::format("has no .gguf matching quant '{}'", *quant));
    return *match;
  }
  if (candidates.empty()) return tl::unexpected(std::string("has no .gguf files in its file tree"));
  // Without a quant or a file, only a single candidate is unambiguous; guessing among several
  // could download the wrong weights.
  if (candidates.size() > 1) {
    return tl::unexpected(fmt::format("has {} .gguf files — set a quant (e.g. \"Q4_K_M\") or name the file", candidates.size()));
  }
  return candidates.front();
}

Plan plan_gguf(const std::optional<std::string>& quant, const std::optional<std::string>& file, const Listing& listing) {
  const auto selected = select_gguf(quant, file, listing);
  if (!selected) return tl::unexpected(selected.error());
  // Selecting one shard stands for the whole split model: choosing "m-00002-of-00003.gguf" plans
  // every listed path that starts with "m-" and ends with "-of-00003.gguf".
  if (auto name = parse_gguf_shard_name(*selected)) {
    FetchPlan shards;
    for (const auto& path : gguf_shards(listing, std::move(*name))) shards.push_back({path, true});
    // A lone shard, or a name that is not split, falls through to the single-file plan.
    if (shards.size() > 1) return shards;
  }
  return FetchPlan{{*selected, true}};
}

Plan plan_onnx(const std::optional<std::string>& file, const Listing& listing) {
  const std::string model = file.value_or("onnx/model.onnx");
  // The default path is checked like a named one, so a repository that keeps its model elsewhere
  // has to name the file.
  if (!listed(listing, model)) return tl::unexpected(fmt::format("has no '{}'", model));
  FetchPlan plan{{model, true}};
  // At most one external-data file: the "_data" spelling wins over ".data".
  if (listed(listing, model + "_data")) {
    plan.push_back({model + "_data", true});
  } else {
    append_if_listed(plan, listing, model + ".data", true);
  }
  for (const std::string_view name : {"tokenizer.json", "config.json"}) {
    // Unlike append_if_listed, a missing file here refuses the whole plan.
    if (!listed(listing, name)) {
      return tl::unexpected(fmt::format(
          "has no {} — the ONNX runtime needs it (standard Optimum/onnx-community exports ship it at the repo root)", name));
    }
    plan.push_back({std::string(name), true});
  }
  for (const std::string_view name : {"tokenizer_config.json", "generation_config.json", "special_tokens_map.json"}) {
    append_if_listed(plan, listing, name, false);
  }
  return plan;
}

Plan plan_tensorrt(const Listing& listing) {
  FetchPlan plan;
  for (const auto& path : engine_files(listing)) plan.push_back({path, true});
  // Tested before config.json is added, since that file would make a plan without any engine look
  // non-empty.
  if (plan.empty()) {
    return tl::unexpected(std::string("has no prebuilt .engine — compile-from-safetensors is a runtime (P9) concern"));
  }
  append_if_listed(plan, listing, "config.json", true);
  return plan;
}

}  // namespace

Plan plan_fetch_files(WeightFormat format, const std::optional<std::string>& quant, const std::optional<std::string>& file,
                      const Listing& listing) {
  switch (format) {
    case WeightFormat::Safetensors:
    case WeightFormat::Mlx:
    case WeightFormat::Gptq:
    case WeightFormat::Awq:
    case WeightFormat::Exl2:
    case WeightFormat::Exl3:
      return plan_safetensors_family(format, quant, listing);
    case WeightFormat::Gguf:
      return plan_gguf(quant, file, listing);
    case WeightFormat::Onnx:
      return plan_onnx(file, listing);
    case WeightFormat::TensorRtEngine:
      return plan_tensorrt(listing);
    case WeightFormat::Remote:
      // Leaves the switch for the refusal below. With no default case, compilers can warn when a
      // new format is not handled.
      break;
  }
  return tl::unexpected(std::string("is Remote — a remote endpoint serves the model; there is nothing to fetch"));
}

Plan select_safetensors_weights(const Listing& listing, const std::optional<std::string>& filter) {
  std::vector<std::string> candidates;
  std::ranges::copy_if(listing, std::back_inserter(candidates),
                       [](const std::string& path) { return has_suffix_ci(path, ".safetensors"); });
  if (candidates.empty()) return tl::unexpected(std::string("has no .safetensors weights in its file tree"));
  if (filter) {
    std::vector<std::string> narrowed;
    std::ranges::copy_if(candidates, std::back_inserter(narrowed),
                         [&](const std::string& path) { return contains_ci(path, *filter); });
    // A filter that matches nothing is ignored and all the weights stay, so this never turns into
    // a refusal.
    if (!narrowed.empty()) candidates = std::move(narrowed);
  }
  FetchPlan plan;
  for (auto& path : candidates) plan.push_back({std::move(path), true});
  // The index comes after the weights it describes and is absent from many single-file
  // repositories, so it is added only when listed.
  append_if_listed(plan, listing, "model.safetensors.index.json", true);
  return plan;
}

FetchPlan auxiliary_files(const Listing& listing) {
  FetchPlan files;
  append_if_listed(files, listing, "tokenizer.json", true);
  for (const std::string_view name :
       {"tokenizer.model", "tokenizer_config.json", "generation_config.json", "special_tokens_map.json"}) {
    append_if_listed(files, listing, name, false);
  }
  return files;
}

std::optional<GgufShardName> parse_gguf_shard_name(std::string_view path) {
  if (!path.ends_with(".gguf")) return std::nullopt;
  const std::string_view stem = path.substr(0, path.size() - 5);
  // Searching from the right keeps an earlier "-of-" inside the base. For
  // "q/m-00001-of-00003.gguf" the total is "00003", the text before is "q/m-00001", and its last
  // dash splits off the base "q/m".
  const auto of = stem.rfind("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  const std::string_view total = stem.substr(of + 4);
  const std::string_view before = stem.substr(0, of);
  const auto dash = before.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Exactly five digits are needed on both sides, so "m-1-of-3.gguf" is treated as an ordinary
  // file.
  if (!five_digits(total) || !five_digits(before.substr(dash + 1))) return std::nullopt;
  return GgufShardName{std::string(before.substr(0, dash)), std::string(total)};
}

}  // namespace corvane::model::registry
