#include "invocation/plugins/header_enrichment.h"

#include "secrets/secret_resolver.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins {
namespace {

constexpr std::string_view kOpen = "${";
constexpr std::string_view kClose = "}";

// The variable name of a reference, or none when `text` (already trimmed) is not one.
std::optional<std::string_view> reference_name(std::string_view text) {
  if (text.size() < 3 || !text.starts_with(kOpen) || !text.ends_with(kClose)) return std::nullopt;
  return text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
}

// Names the process environment can look up unambiguously: the C lookup stops at a NUL and
// splits at "=", so such a name would read another variable.
bool is_lookup_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && name.find('=') == std::string_view::npos;
}

bool begins_with_reference(std::string_view text) { return trim_unicode(text).starts_with(kOpen); }

}  // namespace

std::optional<std::string> resolve_secret_reference(std::string_view text, std::string_view source) {
  std::optional<std::string_view> name = reference_name(trim_unicode(text));
  if (!name || !is_lookup_name(*name) || secrets::is_reserved_secret_name(*name)) return std::nullopt;
  std::optional<std::string> value = env_get(*name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  secrets::register_scoped_secret(source, *value);
  return value;
}

std::map<std::string, json::Value> apply_enrich_plugin_headers(const std::map<std::string, json::Value>& headers) {
  std::map<std::string, json::Value> installed;
  for (const auto& [name, value] : headers) {
    if (value.is_string() && begins_with_reference(value.get_ref<const std::string&>())) {
      if (auto resolved = resolve_secret_reference(value.get_ref<const std::string&>(), kEnrichHeaderSource)) {
        installed.emplace(name, std::move(*resolved));
      }
      continue;
    }
    installed.emplace(name, value);
  }
  return installed;
}

}  // namespace corvane::invocation::plugins
