/*
 * Keeps one endpoint string in a process-wide slot, and media_endpoint checks the environment
 * variable before it on each call.
 */
#include "published_config/media_endpoint.h"

#include <memory>

#include "core/seams.h"
#include "core/process_slot.h"

namespace corvane::published_config {
namespace {

ProcessSlot<const std::string>& endpoint_slot() {
  static ProcessSlot<const std::string> slot;
  return slot;
}

}  // namespace

std::optional<std::string> install_media_endpoint(std::optional<std::string> endpoint) {
  // A null pointer stands for "no endpoint", so installing none clears the slot. Callers get
  // copies, which a later install cannot change.
  auto next = endpoint ? std::make_shared<const std::string>(std::move(*endpoint)) : nullptr;
  auto previous = endpoint_slot().install(std::move(next));
  if (!previous) return std::nullopt;
  return *previous;
}

std::optional<std::string> installed_media_endpoint() {
  auto endpoint = endpoint_slot().get();
  if (!endpoint) return std::nullopt;
  return *endpoint;
}

std::optional<std::string> media_endpoint() {
  if (auto variable = env_var_nonblank("CORVANE_MEDIA_ENDPOINT")) return variable;
  return installed_media_endpoint();
}

}  // namespace corvane::published_config
