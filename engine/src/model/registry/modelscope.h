#pragma once
// The ModelScope client: lists a repository's files at a revision through ModelScope's files
// API, under the same request rules as every registry request (`registry_http`). Stateless;
// safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/registry/registry_error.h"

namespace corvane::model::registry {

// The repository-relative paths of the entries whose "Type" is not "tree", in order.
// `Http` "files {repo}@{revision}: {client error}" when no reply arrives; `TreeUnavailable`
// with "HTTP {status}" for a status outside 2xx (401 and 403 included), or with the reader's
// cause ("files-API response lists no files", "unexpected files-API shape: …").
RegistryResult<std::vector<std::string>> list_modelscope_files(std::string_view repo, std::string_view revision,
                                                               const std::optional<std::string>& token,
                                                               std::stop_token stop = {});

}  // namespace corvane::model::registry
