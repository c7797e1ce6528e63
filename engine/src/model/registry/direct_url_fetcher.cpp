/*
 * Answers both fetcher calls from the reference text alone, trimming it the same way each time so
 * that the resolved file name and the planned one agree. Only resolve checks the scheme.
 */
#include "model/registry/direct_url_fetcher.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "net_guard/url.h"
#include "model/registry/model_references.h"

namespace corvane::model::registry {

RegistryResult<ResolvedFetch> DirectUrlFetcher::resolve(const published_config::ModelSpec& spec, std::stop_token) {
  std::string url(trim_unicode(spec.repo));
  if (!net_guard::is_web_url(url)) {
    return tl::unexpected(RegistryError::cannot_fetch(kind(), fmt::format("'{}' is not an http(s) URL", url)));
  }
  // Taken before the return statement, which moves `url` away.
  std::string file_name = url_file_name(url);
  return ResolvedFetch{ResolvedFetch::DirectUrl{std::move(url), std::move(file_name), std::nullopt}};
}

RegistryResult<FetchPlan> DirectUrlFetcher::fetch(const published_config::ModelSpec& spec, std::string_view,
                                                  std::stop_token) {
  return FetchPlan{{url_file_name(trim_unicode(spec.repo)), true}};
}

}  // namespace corvane::model::registry
