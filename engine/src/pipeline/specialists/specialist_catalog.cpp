#include "pipeline/specialists/specialist_catalog.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "workers/worker_id.h"

namespace corvane::pipeline::specialists {
namespace {

bool is_blank_entry(std::string_view text) { return trim_unicode(text).empty(); }

// ["sa", "code"]: each element quoted, separated by a comma and a blank.
std::string catalog_quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", items[i]);
  }
  return out + "]";
}

std::string_view without_leading_sa(std::string_view name) {
  while (name.starts_with("sa.")) name.remove_prefix(3);
  return name;
}

}  // namespace

std::optional<SpecialistError> validate_specialist_profile(const SpecialistProfile& profile) {
  const std::string& id = profile.specialist_id;
  const struct {
    const std::string& text;
    std::string_view name;
  } required[] = {
      {profile.display_name, "displayName"},
      {profile.version, "version"},
      {profile.operation_class, "operationClass"},
      {profile.selection.description, "selection.description"},
      {profile.prompt_overlay, "promptOverlay"},
  };
  for (const auto& field : required) {
    if (is_blank_entry(field.text)) return SpecialistError::invalid_profile(fmt::format("{}: empty {}", id, field.name));
  }
  std::vector<std::string> group = workers::split_worker_id(id);
  if (!group.empty()) group.pop_back();
  if (group != profile.group_path) {
    return SpecialistError::invalid_profile(fmt::format("{}: groupPath {} disagrees with specialistId group {}", id,
                                                        catalog_quoted_list(profile.group_path), catalog_quoted_list(group)));
  }
  if (profile.model_preference) {
    return SpecialistError::invalid_profile(
        fmt::format("{}: modelPreference must be null — specialists never pin a model (D2)", id));
  }
  const std::string expected = canonical_public_id(id);
  if (profile.public_id != expected) {
    return SpecialistError::invalid_profile(
        fmt::format("{}: publicId '{}' is not the canonical opaque id '{}' (sa_ + sha256(specialistId))", id,
                    profile.public_id, expected));
  }
  return std::nullopt;
}

std::optional<SpecialistError> add_specialist(SpecialistCatalog& catalog, SpecialistProfile profile,
                                              std::vector<float> vector) {
  if (auto refused = validate_specialist_profile(profile)) return refused;
  if (catalog.profiles.contains(profile.specialist_id)) {
    return SpecialistError::invalid_profile(fmt::format("duplicate specialist id '{}'", profile.specialist_id));
  }
  if (!vector.empty() && vector.size() != kSpecialistVectorDim) {
    return SpecialistError::invalid_profile(fmt::format("specialist '{}' vector is {}-dim, expected {}",
                                                        profile.specialist_id, vector.size(), kSpecialistVectorDim));
  }
  std::string prefix;
  for (const std::string& segment : profile.group_path) {
    if (!prefix.empty()) prefix += '.';
    prefix += segment;
    catalog.groups.insert(prefix);
  }
  if (!vector.empty()) {
    catalog.vectors[profile.specialist_id] = SpecialistVectorEntry{std::move(vector), catalog.next_seq};
    ++catalog.next_seq;
  }
  std::string id = profile.specialist_id;
  catalog.profiles.emplace(std::move(id), std::move(profile));
  return std::nullopt;
}

std::string specialist_embedding_text(const SpecialistProfile& profile) {
  std::string text = profile.selection.description;
  if (!profile.selection.intents.empty()) {
    text += '\n';
    for (std::size_t i = 0; i < profile.selection.intents.size(); ++i) {
      if (i > 0) text += ' ';
      text += profile.selection.intents[i];
    }
  }
  return text;
}

bool specialists_live_enabled(std::span<const std::string> names) {
  const auto value = env_get("CORVANE_SPECIALISTS");
  if (!value || !is_valid_utf8(*value) || value->empty() || *value == "off") return false;
  if (*value == "all") return true;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) {
      for (const std::string& name : names) {
        if (name == piece || without_leading_sa(name) == piece) return true;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace corvane::pipeline::specialists
