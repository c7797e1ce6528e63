#pragma once
// The model servers that the engine's own model runtime lifecycle runs (local Ollama-style
// servers it started), by host and port. Requests to them go straight out: no routing
// policy, no notice, no usage line. Process-wide, behind a lock; safe from any thread.

#include <string>
#include <string_view>

namespace corvane::llm::egress {

// The URL's host key (`net_guard::url_host_port`); empty when it has none.
std::string lifecycle_host_key(std::string_view url);

void register_lifecycle_managed_host(std::string_view url);
void unregister_lifecycle_managed_host(std::string_view url);
bool is_lifecycle_managed_host(std::string_view url);

}  // namespace corvane::llm::egress
