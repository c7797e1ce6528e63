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

}  // namespace corvane::llm::egress
