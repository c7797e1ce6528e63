/*
 * Answers where each registry is reached and how long its requests may take. The hub's base is the
 * built-in host unless an override passes two checks; the other two bases and the limits come from
 * one process-wide slot, which `ScopedRegistryOverrides` fills and later restores. Nothing is
 * cached, so each call sees the overrides of that moment.
 */
#include "model/registry/registry_origins.h"

#include <fmt/format.h>

#include "account/service_origin.h"
#include "core/status_line.h"
#include "model/source_spec.h"
#include "net_guard/loopback.h"
#include "core/process_slot.h"

namespace corvane::model::registry {
namespace {

constexpr std::string_view kModelScopeBase = "https://modelscope.cn";
constexpr std::string_view kOllamaRegistryBase = "https://registry.ollama.ai";

// A function-local static is built on first use, so the slot is ready even for a caller that runs
// during static initialization.
ProcessSlot<const RegistryOverrides>& overrides_slot() {
  static ProcessSlot<const RegistryOverrides> slot;
  return slot;
}

std::string origin_without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string hub_base() {
  const std::string built_in = fmt::format("https://{}", kModelHubHost);
  if (account::origin_override_refused(kHubOriginVariable)) {
    status_warning_once("CORVANE_HUB_ORIGIN is ignored in production: models come from the built-in hub");
    return built_in;
  }
  auto origin = account::origin_override(kHubOriginVariable);
  if (!origin) return built_in;
  // The base must be fit to carry credentials because requests to the hub may bear a token.
  if (!net_guard::may_carry_credentials(*origin)) {
    status_warning_once(
        "CORVANE_HUB_ORIGIN is ignored: the hub is reached only over https or plain http to a loopback host");
    return built_in;
  }
  return origin_without_trailing_slashes(std::move(*origin));
}

std::string modelscope_base() {
  auto overrides = overrides_slot().get();
  return overrides && overrides->modelscope_base ? *overrides->modelscope_base : std::string(kModelScopeBase);
}

std::string ollama_registry_base() {
  auto overrides = overrides_slot().get();
  return overrides && overrides->ollama_registry_base ? *overrides->ollama_registry_base
                                                      : std::string(kOllamaRegistryBase);
}

RegistryRequestLimits registry_request_limits() {
  auto overrides = overrides_slot().get();
  // The limits are replaced as one value; a member the override leaves alone has the struct's
  // default.
  return overrides && overrides->limits ? *overrides->limits : RegistryRequestLimits{};
}

// `install` hands back the set it displaces, kept for the destructor. Sets are not merged: a
// member left unset in an inner scope falls to the built-in value, not the outer scope's.
ScopedRegistryOverrides::ScopedRegistryOverrides(RegistryOverrides overrides)
    : previous_(overrides_slot().install(std::make_shared<const RegistryOverrides>(std::move(overrides)))) {}

// Puts back what was there before, so nested scopes must end in reverse order of their creation.
ScopedRegistryOverrides::~ScopedRegistryOverrides() { overrides_slot().install(previous_); }

}  // namespace corvane::model::registry
