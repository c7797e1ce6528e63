#pragma once
// Store keys: the text that names one model build independently of where its files lie,
// six fields joined by "|": "mel1", the registry, the escaped reference, the weight format,
// the escaped quant (empty when none) and the version ("latest", "tag=…" or "sha=…").
// Escaping turns "%" into "%25", then "|" into "%7C". Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "published_config/model_spec.h"

namespace corvane::model {

struct StoreKeyParts {
  published_config::ModelVersion version;
  std::string reference;
  std::optional<std::string> quant;
  published_config::RegistryKind registry = published_config::RegistryKind::HuggingFace;
  published_config::WeightFormat format = published_config::WeightFormat::Gguf;

  bool operator==(const StoreKeyParts&) const = default;
};

// 40 hex digits (either case): the revision text of a pinned commit.
bool is_commit_id(std::string_view text);

std::string escape_store_key_part(std::string_view text);
std::string unescape_store_key_part(std::string_view text);

// Exact, case-sensitive weight format names; "tensorrt" also reads as `TensorRtEngine`.
std::optional<published_config::WeightFormat> parse_weight_format(std::string_view text);

// The parts of a spec's key: its version, its repository trimmed of white space, its quant,
// registry and format.
StoreKeyParts normalize_model_key_parts(const published_config::ModelSpec& spec);
std::string format_model_store_key(const StoreKeyParts& parts);
// The key of the build a published source names (through `model_spec_from_source`, so the
// quant field is always empty).
std::string model_store_key_for_spec(const published_config::ModelSource& source);
// None unless the text is exactly six fields with "mel1", a known registry, a known format
// and a valid version.
std::optional<StoreKeyParts> parse_model_store_key(std::string_view text);

// The directory of a key's files, relative to the models directory (empty for `Remote`
// repositories): a hub reference's or hub download URL's repository directory, another
// URL's `url_store_dir_name`, each with the version's sub-directory (`revision_store_subdir`).
std::string store_dir_for_key(const StoreKeyParts& parts);

}  // namespace corvane::model
