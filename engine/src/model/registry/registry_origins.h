#pragma once
// Where the registry's requests go and how long they may take. The hosts are fixed: the
// model hub at "https://huggingface.co", ModelScope at "https://modelscope.cn" and the
// Ollama registry at "https://registry.ollama.ai". So that tests of the built engine can
// reach a loopback hub, `CORVANE_HUB_ORIGIN` replaces the hub's origin outside production,
// by the rule of the other built-in service origins (`account/service_origin`): a
// production engine ignores it, and an origin that is neither https nor plain http to a
// loopback host is refused; either way with one warning line, and the built-in hub serves.
// ModelScope's and the Ollama registry's origins change only in-process, for tests.
//
// Every registry request has a connect time-out, a low-speed limit and a stop token but no
// overall limit, so a large transfer still finishes while a silent server cannot hold a
// caller for ever.
//
// Safe from any thread; the test override is process-wide.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace corvane::model::registry {

inline constexpr std::string_view kHubOriginVariable = "CORVANE_HUB_ORIGIN";

// "https://huggingface.co", or the test origin (trailing "/" removed).
std::string hub_base();
std::string modelscope_base();
std::string ollama_registry_base();

struct RegistryRequestLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  net::LowSpeedLimit low_speed{.bytes_per_second = 1024, .window = std::chrono::seconds(60)};
};

RegistryRequestLimits registry_request_limits();

// What a test replaces, for the life of the scope; unset members keep the built-in values.
struct RegistryOverrides {
  std::optional<std::string> modelscope_base;
  std::optional<std::string> ollama_registry_base;
  std::optional<RegistryRequestLimits> limits;
};

class ScopedRegistryOverrides {
 public:
  explicit ScopedRegistryOverrides(RegistryOverrides overrides);
  ~ScopedRegistryOverrides();
  ScopedRegistryOverrides(const ScopedRegistryOverrides&) = delete;
  ScopedRegistryOverrides& operator=(const ScopedRegistryOverrides&) = delete;

 private:
  std::shared_ptr<const RegistryOverrides> previous_;
};

}  // namespace corvane::model::registry
