#pragma once
// The hosts the daemon may relay model traffic to on this engine's behalf: the product's API
// origin and the endpoints of the local model catalog, as host keys (`net_guard/host_key`).
// The engine sends them as `endpoint_hosts` when it attaches. Read the environment and the
// catalog at every call; safe from any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::daemon {

// The keys an Ollama catalog entry without a base URL stands for.
inline constexpr std::array<std::string_view, 2> kDefaultOllamaHosts = {"localhost:11434", "127.0.0.1:11434"};

// The API origin's key: CORVANE_API_BASE when set, UTF-8 and not empty, else CORVANE_API_URL
// the same way, else the built-in origin; a chosen value that makes no key (blanks, no host)
// gives the built-in origin's key.
std::string daemon_api_base();

// `daemon_api_base` and the catalog's endpoints (external CLI entries have none), sorted
// byte-wise without duplicates.
std::vector<std::string> default_egress_allowlist();

}  // namespace corvane::daemon
