/*
 * Turns a reference into a variable name, refuses reserved names before reading the environment,
 * and hands out a value only after registering it for redaction. Errors carry the name and not the
 * value.
 */
#include "model/registry/credential.h"

#include "core/seams.h"
#include "core/unicode_text.h"
#include "secrets/secret_resolver.h"
#include "secrets/session_scope.h"

namespace corvane::model::registry {

std::string credential_env_name(std::string_view reference) {
  std::string_view name = trim_unicode(reference);
  // "${AB}" has 5 characters, so 2 are taken from index 2, giving "AB". A bare "${" fails the
  // length test and becomes "{" below.
  if (name.size() > 2 && name.starts_with("${") && name.ends_with("}")) {
    name = name.substr(2, name.size() - 3);
  } else if (name.starts_with("$")) {
    name.remove_prefix(1);
  }
  return std::string(trim_unicode(name));
}

RegistryResult<std::string> resolve_credential(std::string_view reference) {
  std::string name = credential_env_name(reference);
  if (name.empty() || secrets::is_reserved_secret_name(name)) {
    return tl::unexpected(RegistryError::credential_env_missing(std::move(name)));
  }
  auto value = env_get(name);
  // Blankness is judged on a trimmed view; the value itself stays untouched.
  if (!value || !is_valid_utf8(*value) || trim_unicode(*value).empty()) {
    return tl::unexpected(RegistryError::credential_env_missing(std::move(name)));
  }
  secrets::register_scoped_secret(name, *value);
  return std::move(*value);
}

RegistryResult<std::optional<std::string>> resolve_optional_credential(const std::optional<std::string>& reference) {
  if (!reference) return std::optional<std::string>();
  return resolve_credential(*reference);
}

}  // namespace corvane::model::registry
