#include "llm/client.h"

#include "core/unicode_text.h"

namespace corvane::llm {

Result<std::string> ModelClient::complete_json(std::string_view model, Messages messages,
                                               const std::optional<std::string>& system,
                                               const std::optional<std::string>& grammar, std::stop_token stop) const {
  return complete(model, messages, system, grammar.has_value(), std::move(stop));
}

bool ModelClient::routes_to_external_cli(std::string_view) const { return false; }

bool ModelClient::is_remote(std::string_view) const { return true; }

EngineError typed_grammar_decode(EngineError error) {
  const std::string text = to_lower_ascii(error.display());
  for (std::string_view marker : kGrammarDecodeMarkers) {
    if (text.find(marker) != std::string::npos) return std::move(error).with(EngineError::Cause::GrammarDecode);
  }
  return error;
}

}  // namespace corvane::llm
