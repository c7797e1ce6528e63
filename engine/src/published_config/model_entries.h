#pragma once
// The model entries of a published configuration: the `models` member turned into one
// `ConfigModelEntry` per usable entry, in published order. Entries are loosely shaped JSON
// objects, so reading never fails: an unusable entry is left out and a member that is
// missing, blank or of the wrong shape takes its default. Nothing is cached; each call reads
// the configuration afresh and the records own copies of everything they hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "published_config/config_document.h"
#include "published_config/model_spec.h"
#include "core/json_fwd.h"
#include "config/machine_profile.h"

namespace corvane::published_config {

inline constexpr std::uint32_t kDefaultContextWindow = 32768;

struct ConfigModelEntry {
  std::string id;
  std::string name;
  std::string provider = "embedded";
  std::optional<ModelSpec> spec;
  ModelVersion version;
  std::optional<std::string> registry;
  std::optional<std::string> format;
  std::optional<std::string> quant;
  std::optional<std::string> runtime;
  std::string vendor;
  std::string endpoint_or_binary;
  std::string model_identifier;
  std::vector<std::string> args;
  std::string credential;
  std::string auth_header;
  std::uint32_t context_window = kDefaultContextWindow;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<ModelSource> source;
  std::optional<config::MachineProfile> min_requirements;
  double approx_size_gb = 0.0;
  std::vector<std::string> capabilities;

  bool operator==(const ConfigModelEntry&) const = default;
};

// The entries of `config.models`: the array itself, or the `items` array of an object.
std::vector<ConfigModelEntry> config_model_specs(const ResolvedConfig& config);
// The entries of a `models` value alone.
std::vector<ConfigModelEntry> model_entries_of(const json::Value& models);
// One entry; none for a non-object, a disabled entry, one without id and name, or one whose
// readable spec pairs a format with a runtime that cannot serve it.
std::optional<ConfigModelEntry> parse_config_model_entry(const json::Value& value);

// The first named member that is a string not blank after trimming, trimmed; else "".
std::string first_nonempty_string_field(const json::Value& object, std::initializer_list<std::string_view> names);

// "coding", "planning", "review", "summarization", "docResearch", "codeResearch".
std::vector<std::string> default_model_capabilities();

// The entry a model reference names: trimmed, the first entry whose id equals it, else the
// first whose name does; none for a blank reference.
const ConfigModelEntry* find_model_entry(const std::vector<ConfigModelEntry>& entries, std::string_view reference);

// True for a JSON number written as a non-negative integer.
bool is_non_negative_integer(const json::Value& value);

}  // namespace corvane::published_config
