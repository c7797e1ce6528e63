#pragma once
// The registry's readings of the references a model source names: a hub repository
// reference ("owner/name[/path]"), a hub download URL ("…/{owner}/{name}/resolve/{rev}/{path}"),
// an Ollama library reference ("[library/]name[:tag]") and the file name of a direct URL.
// Pure functions over text; nothing is fetched. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::model::registry {

struct HubRepoRef {
  std::string repo;                 // "owner/name"; empty when the text is a URL off the hub
  std::optional<std::string> path;  // repository-relative, may contain "/"

  bool operator==(const HubRepoRef&) const = default;
};

struct HubResolveUrl {
  std::string repo;
  std::string revision;
  std::string path;  // without the query

  bool operator==(const HubResolveUrl&) const = default;
};

// "http(s)://{hub host}/{owner}/{name}/resolve/{revision}/{path}", the host compared byte for
// byte, the path cut at its first "?"; none for anything else.
std::optional<HubResolveUrl> parse_hub_resolve_url(std::string_view text);

// The text trimmed: a hub resolve URL gives its repository and path; any other http(s) URL
// an empty repository with the whole text as path; otherwise the "/"-separated segments
// (empty ones dropped): the first two are the repository, the rest the path. Fewer than two
// segments: the trimmed text is the repository.
HubRepoRef parse_hub_repo_ref(std::string_view text);

struct OllamaRef {
  std::string name;
  std::string tag;

  bool operator==(const OllamaRef&) const = default;
};

// The text trimmed, a leading "library/" dropped; the name before the first ":" and the tag
// after it, or the name without trailing ":" and the tag "latest" when nothing follows one.
OllamaRef split_ollama_ref(std::string_view text);

// The part after the last "/" of the text before the first "?" (a fragment stays); empty
// for a URL ending in "/".
std::string url_file_name(std::string_view url);

}  // namespace corvane::model::registry
