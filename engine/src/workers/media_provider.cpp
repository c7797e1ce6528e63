#include "workers/media_provider.h"

#include "core/seams.h"

namespace corvane::workers {

std::optional<MediaProvider> media_provider_from_env() {
  auto endpoint = env_var_nonblank("CORVANE_MEDIA_ENDPOINT");
  if (!endpoint) return std::nullopt;
  return MediaProvider{std::move(*endpoint), env_var_nonblank("CORVANE_MEDIA_KEY")};
}

}  // namespace corvane::workers
