/*
 * Formats registry URLs from an origin that `registry_origins` supplies plus the caller's text.
 * Text bound for the path is split at "/" and encoded piece by piece before it is joined on, so
 * only slashes already in it act as separators. Nothing is requested or validated: an empty
 * repository or revision yields a URL with an empty segment, not an error.
 */
#include "model/registry/hub_urls.h"

#include <fmt/format.h>

#include "core/url_encoding.h"
#include "model/registry/registry_origins.h"

namespace corvane::model::registry {

std::string revision_ref_name(const published_config::ModelVersion& version) {
  if (version.kind == published_config::ModelVersion::Kind::Latest) return "main";
  // Returned raw, because the URL builders below encode it; encoding here as well would escape it
  // twice.
  return version.value;
}

namespace {

// A segment as written in a URL path; "." and ".." are encoded as well, or the client would
// take them as steps up the path.
std::string encode_segment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return url_encode_component(segment);
}

}  // namespace

// Empty segments are kept: "a/../b" becomes "a/%2E%2E/b", while "a//b/" comes back unchanged and
// empty text gives empty text.
std::string encode_path_segments(std::string_view path) {
  std::string out;
  while (true) {
    size_t slash = path.find('/');
    // Without a further slash the count is npos, so substr takes the whole rest and the last
    // segment is encoded before the return.
    out += encode_segment(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

std::string hub_resolve_base(std::string_view repo, std::string_view revision) {
  return fmt::format("{}/{}/resolve/{}", hub_base(), encode_path_segments(repo), encode_path_segments(revision));
}

std::string hub_file_url(std::string_view repo, std::string_view revision, std::string_view path) {
  return fmt::format("{}/{}?download=true", hub_resolve_base(repo, revision), encode_path_segments(path));
}

std::string hub_revision_api_url(std::string_view repo, std::string_view ref) {
  return fmt::format("{}/api/models/{}/revision/{}", hub_base(), encode_path_segments(repo),
                     encode_path_segments(ref));
}

std::string hub_tree_api_url(std::string_view repo, std::string_view revision) {
  return fmt::format("{}/api/models/{}/tree/{}?recursive=true", hub_base(), encode_path_segments(repo),
                     encode_path_segments(revision));
}

std::string modelscope_files_api_url(std::string_view repo, std::string_view revision) {
  // The revision sits in the query here, so it is encoded as one value, without splitting at "/"
  // or special treatment of dot segments.
  return fmt::format("{}/api/v1/models/{}/repo/files?Revision={}&Recursive=true", modelscope_base(),
                     encode_path_segments(repo), url_encode_component(revision));
}

std::string modelscope_resolve_base(std::string_view repo, std::string_view revision) {
  return fmt::format("{}/models/{}/resolve/{}", modelscope_base(), encode_path_segments(repo),
                     encode_path_segments(revision));
}

std::string ollama_manifest_url(std::string_view name, std::string_view tag) {
  return fmt::format("{}/v2/library/{}/manifests/{}", ollama_registry_base(), encode_path_segments(name),
                     encode_path_segments(tag));
}

}  // namespace corvane::model::registry
