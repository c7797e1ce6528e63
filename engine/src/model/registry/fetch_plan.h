#pragma once
// Which files of a model repository are downloaded, in which order, and which of them the
// model cannot run without, decided from the weight format, an optional quant and an optional
// file once the repository's listing is known. A plan only ever names paths the listing
// holds; a repository that lacks a file its format needs is refused before any download, with
// a sentence tail ("has …" or "is …") that callers wrap as "repo '{}': {}".
// Pure functions of their arguments; safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/unicode_text.h"
#include "published_config/model_spec.h"

namespace corvane::model::registry {

struct PlannedFile {
  std::string path;       // repository-relative, exactly as the listing spells it
  bool required = false;  // false for side files fetched only because they are listed

  bool operator==(const PlannedFile&) const = default;
};

// In download order.
using FetchPlan = std::vector<PlannedFile>;

// File sizes in bytes as a registry's listing gives them, by repository-relative path.
using ListedSizes = std::map<std::string, std::uint64_t>;
using Listing = std::vector<std::string>;

// The plan for `format`, or the first refusal. Only Gguf and Onnx read `file`, only Gguf,
// Exl2 and Exl3 read `quant`.
tl::expected<FetchPlan, std::string> plan_fetch_files(published_config::WeightFormat format,
                                                      const std::optional<std::string>& quant,
                                                      const std::optional<std::string>& file,
                                                      const Listing& listing);

// Every ".safetensors" path (any letter case, any depth), narrowed to those containing
// `filter` unless none does; then "model.safetensors.index.json" when listed. All required.
tl::expected<FetchPlan, std::string> select_safetensors_weights(const Listing& listing,
                                                                const std::optional<std::string>& filter);

// The tokenizer and generation side files listed at the root; only "tokenizer.json" required.
FetchPlan auxiliary_files(const Listing& listing);

// The base and total of a split GGUF name "{base}-{5 digits}-of-{5 digits}.gguf"
// (the suffix in lower case exactly); none for anything else.
struct GgufShardName {
  std::string base;
  std::string total;
};
std::optional<GgufShardName> parse_gguf_shard_name(std::string_view path);

// Listed paths whose lower-cased form ends with ".engine", in listing order, walked lazily.
inline auto engine_files(const Listing& listing) {
  return listing | std::views::filter([](const std::string& path) { return to_lower_ascii(path).ends_with(".engine"); });
}

// Listed shards of the split model `name`, in listing order, walked lazily.
inline auto gguf_shards(const Listing& listing, GgufShardName name) {
  return listing | std::views::filter([name = std::move(name)](const std::string& path) {
           return path.starts_with(name.base + "-") && path.ends_with("-of-" + name.total + ".gguf");
         });
}

}  // namespace corvane::model::registry
