#include "model/registry/modelscope.h"

#include <fmt/format.h>

#include "model/registry/hub_urls.h"
#include "model/registry/registry_http.h"
#include "model/registry/registry_replies.h"
#include "net/http_status.h"

namespace corvane::model::registry {

RegistryResult<std::vector<std::string>> list_modelscope_files(std::string_view repo, std::string_view revision,
                                                               const std::optional<std::string>& token,
                                                               std::stop_token stop) {
  auto response = registry_get(modelscope_files_api_url(repo, revision), token, std::move(stop));
  if (!response) {
    return tl::unexpected(RegistryError::http(fmt::format("files {}@{}: {}", repo, revision, response.error().message()),
                                              response.error().cause()));
  }
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(RegistryError::tree_unavailable(std::string(repo), std::string(revision),
                                                          fmt::format("HTTP {}", net::http_status_text(response->status))));
  }
  auto files = parse_files_listing(response->body);
  if (!files) {
    return tl::unexpected(
        RegistryError::tree_unavailable(std::string(repo), std::string(revision), files.error().message()));
  }
  return std::move(*files);
}

}  // namespace corvane::model::registry
