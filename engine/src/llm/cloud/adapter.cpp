/*
 * Forwards each request of the `ModelClient` interface to a free function, passing along the
 * settings fixed at construction. Control returns with that function's result unchanged, so
 * failures reach the caller as they were made. The capability lookup depends on the model name
 * alone and not on the settings.
 */
#include "llm/cloud/adapter.h"

#include "llm/cloud/oneshot.h"
#include "llm/cloud/stream.h"
#include "llm/registry.h"

namespace corvane::llm::cloud {

// The label reads `settings_`, not the moved-from parameter; this works because `settings_` is
// declared before `name_`. Groq gives "cloud:groq".
CloudClient::CloudClient(CloudClientSettings settings)
    : settings_(std::move(settings)), name_("cloud:" + std::string(cloud_vendor_name(settings_.vendor))) {}

ModelCaps CloudClient::capabilities(std::string_view model) const { return lookup_model_capabilities(model); }

Result<std::vector<ModelListing>> CloudClient::list_models(std::stop_token stop) const {
  return cloud_list_models(settings_, std::move(stop));
}

Result<std::string> CloudClient::complete(std::string_view model, Messages messages,
                                          const std::optional<std::string>& system, bool json,
                                          std::stop_token stop) const {
  return cloud_complete(settings_, model, messages, system, json, std::move(stop));
}

Result<ModelStream> CloudClient::stream(std::string_view model, Messages messages,
                                        const std::optional<std::string>& system, CancelSignal cancel) const {
  return cloud_stream(settings_, model, messages, system, std::move(cancel));
}

}  // namespace corvane::llm::cloud
