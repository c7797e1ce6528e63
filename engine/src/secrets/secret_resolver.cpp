/*
 * Turns references inside configuration strings into secret values. The JSON walk tests each
 * string for a reference, then has it interpolated, which looks a name up and registers the value
 * with the current session scope before copying it into the output. A name without a usable value
 * ends that string's substitution; the walk collects the name and goes on with the other strings.
 */
#include "secrets/secret_resolver.h"

#include "core/json.h"
#include "secrets/env_vault.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::secrets {
namespace {

constexpr std::string_view kReservedPrefix = "CORVANE_";

// The environment first (an empty value counts and stops the lookup), then the vault.
std::optional<std::string> lookup_secret(const std::string& name) {
  if (is_reserved_secret_name(name)) return std::nullopt;
  // An environment value that is not valid UTF-8 counts as absent, so the vault is asked next.
  if (auto value = env_get(name); value && is_valid_utf8(*value)) return value;
  return secrets::lookup_vault_secret(name);
}

}  // namespace

bool is_reserved_secret_name(std::string_view name) { return name.substr(0, kReservedPrefix.size()) == kReservedPrefix; }

bool contains_secret_ref(std::string_view text) {
  size_t from = 0;
  while (true) {
    size_t open = text.find("${", from);
    if (open == std::string_view::npos) return false;
    if (open > 0 && text[open - 1] == '$') {
      from = open + 2;
      continue;
    }
    size_t close = text.find('}', open + 2);
    // Without a "}" behind this opening there is none behind a later one either.
    if (close == std::string_view::npos) return false;
    if (secrets::is_valid_secret_name(text.substr(open + 2, close - open - 2))) return true;
    from = close + 1;
  }
}

InterpolationResult interpolate_secret_refs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // "$$" yields one "$" and both are consumed, so "$${A}" comes out as the literal "${A}".
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      std::string_view name =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      // Only the "$" is copied; scanning resumes at the "{", so an unclosed "${A" passes through
      // unchanged.
      if (close == std::string_view::npos || !secrets::is_valid_secret_name(name)) {
        out += '$';
        ++i;
        continue;
      }
      std::string key(name);
      auto value = lookup_secret(key);
      if (value) register_scoped_secret(key, *value);
      // An empty value counts as missing too, and the text built so far is dropped.
      if (!value || value->empty()) return MissingSecret{std::move(key)};
      out += *value;
      // Continues behind the reference in the source, so a "${" within the inserted value is never
      // expanded. In "x${A}y", close is 4 and i becomes 5, the "y".
      i = close + 1;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

void resolve_secret_refs_in_json(json::Value& value, std::vector<std::string>& missing) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!contains_secret_ref(text)) return;
    auto result = interpolate_secret_refs(text);
    if (auto* substituted = std::get_if<std::string>(&result)) {
      // The result owns its text, so overwriting the string that `text` refers to is fine.
      value = std::move(*substituted);
    } else {
      missing.push_back(std::get<MissingSecret>(result).name);
    }
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) resolve_secret_refs_in_json(element, missing);
  }
}

std::vector<std::string> resolved_secret_values() { return {}; }

}  // namespace corvane::secrets
