#include "workers/manifest_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::workers {
namespace {

using Refusal = tl::unexpected<ManifestError>;

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// ["file", "read"]
std::string bracketed(const std::vector<std::string>& segments) {
  std::string out = "[";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", segments[i]);
  }
  return out + "]";
}

Refusal refuse(std::string message) { return Refusal(ManifestError::invalid(std::move(message))); }

tl::expected<void, ManifestError> check_parameter(const std::string& id, const ParamSpec& spec) {
  if (blank(spec.name)) return refuse(fmt::format("{}: a parameter has an empty name", id));
  const bool is_enum = spec.type == ParamType::Enum;
  if (is_enum && spec.enum_values.empty()) {
    return refuse(fmt::format("{}: enum param '{}' must list enumValues", id, spec.name));
  }
  if (!is_enum && !spec.enum_values.empty()) {
    return refuse(fmt::format("{}: param '{}' lists enumValues but is not an enum", id, spec.name));
  }
  if (spec.required && spec.default_value) {
    return refuse(fmt::format("{}: param '{}' has a default but is required", id, spec.name));
  }
  return {};
}

bool needs_no_scope(const WorkerManifest& manifest) {
  return manifest.capability_class == CapabilityClass::Compute && manifest.zones.size() == 1 &&
         manifest.zones[0] == Zone::Sandbox;
}

}  // namespace

std::unordered_map<std::string_view, const ParamSpec*> index_param_specs_by_name(const WorkerManifest& manifest) {
  std::unordered_map<std::string_view, const ParamSpec*> index;
  for (const ParamSpec& spec : manifest.parameters) index.emplace(spec.name, &spec);
  return index;
}

tl::expected<void, ManifestError> validate_worker_manifest(const WorkerManifest& manifest) {
  const std::string& id = manifest.worker_id.text();
  if (blank(manifest.display_name)) return refuse(fmt::format("{}: empty displayName", id));
  if (blank(manifest.version)) return refuse(fmt::format("{}: empty version", id));
  if (blank(manifest.description)) return refuse(fmt::format("{}: empty description", id));
  if (blank(manifest.usage.when_to_use)) return refuse(fmt::format("{}: usage.whenToUse is empty", id));
  const std::vector<std::string> group = manifest.worker_id.group();
  if (manifest.group_path != group) {
    return refuse(fmt::format("{}: groupPath {} disagrees with workerId group {}", id,
                              bracketed(manifest.group_path), bracketed(group)));
  }
  if (manifest.zones.empty()) return refuse(fmt::format("{}: zones must list \u22651 zone", id));
  if (manifest.resource_profile.memory_ceiling_mb == 0) {
    return refuse(fmt::format("{}: memoryCeilingMb must be > 0", id));
  }
  const auto by_name = index_param_specs_by_name(manifest);
  if (by_name.size() != manifest.parameters.size()) return refuse(fmt::format("{}: duplicate parameter names", id));
  for (const ParamSpec& spec : manifest.parameters) {
    if (auto checked = check_parameter(id, spec); !checked) return checked;
  }
  for (auto entry = manifest.defaults.begin(); entry != manifest.defaults.end(); ++entry) {
    if (!by_name.contains(entry.key())) {
      return refuse(fmt::format("{}: defaults key '{}' is not a declared parameter", id, entry.key()));
    }
  }
  const bool has_scoped = std::any_of(manifest.parameters.begin(), manifest.parameters.end(),
                                      [](const ParamSpec& spec) { return spec.scoped; });
  if (!has_scoped && !needs_no_scope(manifest)) {
    return refuse(fmt::format("{}: a non-(compute+sandbox) worker must declare \u22651 scoped:true param", id));
  }
  return {};
}

}  // namespace corvane::workers
