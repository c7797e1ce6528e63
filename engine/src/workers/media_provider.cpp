/*
 * Without an endpoint there is no provider and the key is not read; a missing key still yields
 * one.
 */
#include "workers/media_provider.h"

#include "core/seams.h"
#include "published_config/media_endpoint.h"

namespace corvane::workers {

std::optional<MediaProvider> media_provider_from_env() {
  auto endpoint = published_config::media_endpoint();
  if (!endpoint) return std::nullopt;
  return MediaProvider{std::move(*endpoint), env_var_nonblank("CORVANE_MEDIA_KEY")};
}

}  // namespace corvane::workers
