/*
 * Finds registered secret values in text by exact, case-sensitive byte search, and walks JSON
 * recursively to run the same search on each string value, extending the path as it descends.
 * Object keys go into the path but are not searched.
 */
#include "invocation/guards/secrets.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::invocation::guards {

std::vector<SecretHit> find_secret_occurrences(std::span<const ScopedSecret> secrets, std::string_view text) {
  std::vector<SecretHit> hits;
  for (const ScopedSecret& secret : secrets) {
    // Registration refuses short values; an empty one would match everywhere, so skip it.
    if (secret.value.empty()) continue;
    std::size_t from = 0;
    while (true) {
      std::size_t at = text.find(secret.value, from);
      if (at == std::string_view::npos) break;
      hits.push_back({secret.label, at, at + secret.value.size()});
      // Resuming behind the whole match keeps the hits of one secret disjoint: the value "abab" in
      // the text "ababab" gives only the range 0 to 4, not a second one from 2.
      from = at + secret.value.size();
    }
  }
  return hits;
}

void find_secrets_in_json(const json::Value& value, std::string_view path, std::span<const ScopedSecret> secrets,
                          std::vector<SecretPathHits>& out) {
  if (value.is_string()) {
    auto hits = find_secret_occurrences(secrets, value.get_ref<const std::string&>());
    if (!hits.empty()) out.push_back({std::string(path), std::move(hits)});
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      find_secrets_in_json(value[i], fmt::format("{}[{}]", path, i), secrets, out);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      find_secrets_in_json(member, fmt::format("{}.{}", path, key), secrets, out);
    }
  }
}

}  // namespace corvane::invocation::guards
