/*
 * Turns the published model list into ConfigModelEntry values. model_entries_of locates the array
 * and passes each element to parse_config_model_entry, which refuses elements that are not
 * objects, are disabled, have neither id nor name, or carry an unusable spec; the rest keep their
 * order. Small readers fetch the members, and a member of the wrong type mostly reads as missing.
 * find_model_entry searches the finished list and returns a pointer into the caller's vector.
 */
#include "published_config/model_entries.h"

#include <limits>

#include "core/unicode_text.h"

namespace corvane::published_config {
namespace {

// Non-blank strings of an array, kept as published; anything else gives an empty list.
std::vector<std::string> read_text_list(const json::Value& object, const char* name) {
  std::vector<std::string> out;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (element.is_string() && !trim_unicode(element.get_ref<const std::string&>()).empty()) {
      out.push_back(element.get<std::string>());
    }
  }
  return out;
}

// A positive integer that fits 32 bits; zero, negatives, fractions and other types do not.
std::optional<std::uint32_t> positive_u32(const json::Value& value) {
  // The type check must come before the conversion, which would wrap a negative number and cut off
  // a fraction. 4294967295 passes and 4294967296 does not.
  if (!is_non_negative_integer(value)) return std::nullopt;
  auto number = value.get<std::uint64_t>();
  if (number == 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// The entry's own member goes before the one in "limits". The choice is made by type and the range
// is checked afterwards, so an outer 0 is still chosen and gives the default, whatever "limits"
// holds.
std::uint32_t read_context_window(const json::Value& object) {
  const json::Value* found = nullptr;
  if (auto it = object.find("contextWindow"); it != object.end() && is_non_negative_integer(*it)) {
    found = &*it;
  } else if (auto limits = object.find("limits"); limits != object.end() && limits->is_object()) {
    if (auto inner = limits->find("contextWindow"); inner != limits->end() && is_non_negative_integer(*inner)) {
      found = &*inner;
    }
  }
  if (!found) return kDefaultContextWindow;
  // Windows beyond 32 bits cannot be held; they read as the default like a missing one.
  return positive_u32(*found).value_or(kDefaultContextWindow);
}

// Treats an explicit null like a missing member, so callers need just one check.
const json::Value* member_or_null(const json::Value& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

bool is_non_negative_integer(const json::Value& value) {
  // Unsigned values are settled first, because one above the signed 64-bit maximum could turn
  // negative in the conversion below.
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// The order of `names` is the order of preference, and a blank or non-string member falls through
// to the next: {"name": " ", "displayName": "Big"} gives "Big".
std::string first_nonempty_string_field(const json::Value& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return {};
  for (std::string_view name : names) {
    auto it = object.find(std::string(name));
    if (it == object.end() || !it->is_string()) continue;
    std::string_view trimmed = trim_unicode(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::vector<std::string> default_model_capabilities() {
  return {"coding", "planning", "review", "summarization", "docResearch", "codeResearch"};
}

std::optional<ConfigModelEntry> parse_config_model_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  // Only the boolean true switches an entry off; the string "true" or the number 1 does not.
  // collect_config_secret_refs sets this same member on entries that lack a secret, so they drop
  // out here.
  if (auto disabled = value.find("disabled"); disabled != value.end() && disabled->is_boolean() &&
                                              disabled->get<bool>()) {
    return std::nullopt;
  }
  ConfigModelEntry entry;
  entry.id = first_nonempty_string_field(value, {"id"});
  entry.name = first_nonempty_string_field(value, {"name", "displayName"});
  if (entry.id.empty() && entry.name.empty()) return std::nullopt;
  // Assigned only when a text was found, so the default provider of ConfigModelEntry survives
  // otherwise.
  if (auto provider = first_nonempty_string_field(value, {"provider", "providerType"}); !provider.empty()) {
    entry.provider = std::move(provider);
  }

  if (const json::Value* spec_value = member_or_null(value, "spec")) {
    // A spec that cannot be read leaves the entry in place without one, while a spec that reads
    // but is not usable drops the whole entry.
    if (auto spec = read_model_spec(*spec_value)) {
      if (!is_usable_spec(*spec)) return std::nullopt;
      // These fields are copied out before the last line of the block moves the spec away.
      entry.version = spec->version;
      entry.registry = std::string(wire_name(spec->registry));
      entry.format = std::string(wire_name(spec->format));
      entry.runtime = std::string(wire_name(spec->runtime));
      entry.quant = spec->quant;
      entry.spec = std::move(*spec);
    }
  }

  entry.vendor = first_nonempty_string_field(value, {"vendor"});
  entry.endpoint_or_binary = first_nonempty_string_field(value, {"endpointOrBinary", "command", "baseUrl", "endpoint"});
  entry.model_identifier = first_nonempty_string_field(value, {"modelIdentifier", "modelRef"});
  entry.args = read_text_list(value, "args");
  entry.credential = first_nonempty_string_field(value, {"credential", "credentialEnv"});
  entry.auth_header = first_nonempty_string_field(value, {"authHeader", "authHeaderName"});
  entry.context_window = read_context_window(value);
  if (auto it = value.find("maxOutputTokens"); it != value.end()) entry.max_output_tokens = positive_u32(*it);

  if (const json::Value* source = member_or_null(value, "source")) entry.source = read_model_source(*source);
  if (const json::Value* requirements = member_or_null(value, "minRequirements")) {
    if (auto profile = config::deserialize_machine_profile(*requirements)) entry.min_requirements = *profile;
  }
  // The entry's own size goes before the source's, so `source` has to be read before this point.
  if (auto it = value.find("approxSizeGb"); it != value.end() && it->is_number()) {
    entry.approx_size_gb = it->get<double>();
  } else if (entry.source) {
    entry.approx_size_gb = entry.source->approx_size_gb;
  }
  entry.capabilities = read_text_list(value, "capabilities");
  return entry;
}

std::vector<ConfigModelEntry> model_entries_of(const json::Value& models) {
  const json::Value* items = nullptr;
  if (models.is_array()) {
    items = &models;
  } else if (models.is_object()) {
    if (auto it = models.find("items"); it != models.end() && it->is_array()) items = &*it;
  }
  std::vector<ConfigModelEntry> entries;
  if (!items) return entries;
  for (const auto& element : *items) {
    if (auto entry = parse_config_model_entry(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<ConfigModelEntry> config_model_specs(const ResolvedConfig& config) {
  return model_entries_of(config.models);
}

const ConfigModelEntry* find_model_entry(const std::vector<ConfigModelEntry>& entries, std::string_view reference) {
  std::string_view trimmed = trim_unicode(reference);
  // Entries may have an empty id or an empty name, which a blank reference would otherwise match.
  if (trimmed.empty()) return nullptr;
  // Two passes let an id anywhere in the list win over an earlier name. With entries (id "a", name
  // "b") and (id "b", name "c"), the reference "b" finds the second. The comparison is
  // case-sensitive, and the pointer holds only while the vector is unchanged.
  for (const auto& entry : entries) {
    if (entry.id == trimmed) return &entry;
  }
  for (const auto& entry : entries) {
    if (entry.name == trimmed) return &entry;
  }
  return nullptr;
}

}  // namespace corvane::published_config
