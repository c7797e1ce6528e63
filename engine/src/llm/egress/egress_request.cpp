#include "llm/egress/egress_request.h"

namespace corvane::llm::egress {

std::string_view provider_name(EgressProvider provider) {
  switch (provider) {
    case EgressProvider::Cloud: return "cloud";
    case EgressProvider::Relay: return "relay";
    case EgressProvider::Ollama: return "ollama";
  }
  return "cloud";
}

std::optional<EgressProvider> provider_from_name(std::string_view name) {
  for (auto provider : {EgressProvider::Cloud, EgressProvider::Relay, EgressProvider::Ollama}) {
    if (provider_name(provider) == name) return provider;
  }
  return std::nullopt;
}

}  // namespace corvane::llm::egress
