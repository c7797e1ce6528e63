/*
 * Reads reference texts by cutting string views and copies the pieces into strings only for the
 * result. A text that fits no pattern still gives a value, except in the hub URL parser, which
 * answers with nothing. The repository parser tries that URL parser first and falls back to plain
 * segments.
 */
#include "model/registry/model_references.h"

#include <vector>

#include "core/unicode_text.h"
#include "net_guard/url.h"
#include "model/source_spec.h"

namespace corvane::model::registry {
namespace {

// Cuts at most `max_parts` - 1 times and leaves the rest whole as the last part; npos therefore
// means no limit. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator, size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

std::optional<HubResolveUrl> parse_hub_resolve_url(std::string_view text) {
  const auto hub_path = model_hub_path(text);
  if (!hub_path) return std::nullopt;
  std::string_view rest = *hub_path;
  // With a limit of five, "o/n/resolve/main/a/b.gguf" gives "o", "n", "resolve", "main" and
  // "a/b.gguf": slashes within the file path survive.
  auto parts = split(rest, '/', 5);
  if (parts.size() != 5 || parts[2] != "resolve") return std::nullopt;
  std::string_view path = parts[4].substr(0, parts[4].find('?'));
  return HubResolveUrl{std::string(parts[0]) + "/" + std::string(parts[1]), std::string(parts[3]), std::string(path)};
}

HubRepoRef parse_hub_repo_ref(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  // This test must precede the general URL test, which would otherwise claim hub download links
  // and return them with no repository.
  if (auto resolved = parse_hub_resolve_url(trimmed)) return {resolved->repo, resolved->path};
  if (net_guard::is_web_url(trimmed)) return {"", std::string(trimmed)};
  std::vector<std::string_view> segments;
  for (auto segment : split(trimmed, '/', std::string_view::npos)) {
    if (!segment.empty()) segments.push_back(segment);
  }
  if (segments.size() < 2) return {std::string(trimmed), std::nullopt};
  HubRepoRef ref{std::string(segments[0]) + "/" + std::string(segments[1]), std::nullopt};
  if (segments.size() > 2) {
    std::string path;
    for (size_t i = 2; i < segments.size(); ++i) {
      if (i > 2) path += '/';
      path += segments[i];
    }
    ref.path = std::move(path);
  }
  return ref;
}

OllamaRef split_ollama_ref(std::string_view text) {
  std::string_view rest = trim_unicode(text);
  if (rest.size() >= 8 && rest.starts_with("library/")) rest.remove_prefix(8);
  size_t colon = rest.find(':');
  // The tag needs at least one character after the colon: "qwen:7b" gives "qwen" and "7b", while
  // "qwen:" falls through and becomes "qwen" with "latest".
  if (colon != std::string_view::npos && colon + 1 < rest.size()) {
    return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
  return {std::string(rest), "latest"};
}

std::string url_file_name(std::string_view url) {
  std::string_view before_query = url.substr(0, url.find('?'));
  size_t slash = before_query.rfind('/');
  return std::string(slash == std::string_view::npos ? before_query : before_query.substr(slash + 1));
}

}  // namespace corvane::model::registry
