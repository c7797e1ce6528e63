#include "llm/client.h"

namespace corvane::llm {

Result<std::string> ModelClient::complete_json(std::string_view model, Messages messages,
                                               const std::optional<std::string>& system,
                                               const std::optional<std::string>& grammar, std::stop_token stop) const {
  return complete(model, messages, system, grammar.has_value(), std::move(stop));
}

bool ModelClient::routes_to_external_cli(std::string_view) const { return false; }

bool ModelClient::is_remote(std::string_view) const { return true; }

}  // namespace corvane::llm
