/*
 * Takes one item at a time from the source and hands it on before asking for the next, so a slow
 * sink holds back the source. The loop ends when the source yields nothing more, at a final
 * outcome, at a chunk that cannot be read, or once a send is refused.
 */
#include "invocation/targets/model_stream_relay.h"

#include <fmt/format.h>

#include "invocation/targets/model_front.h"

namespace corvane::invocation::targets {

void relay_model_stream(gateway::GatewayStream& source, runtime::BoundedChannel<llm::StreamItem>& sink,
                        std::stop_token stop) {
  while (auto item = source.recv(stop)) {
    if (auto* chunk = std::get_if<gateway::StreamChunk>(&*item)) {
      auto decoded = llm::ollama_chat_chunk_from_value(chunk->value);
      if (!decoded) {
        (void)sink.send(fail(EngineError::ai(fmt::format("stream chunk decode: {}", decoded.error().message()))), stop);
        return;
      }
      if (!sink.send(std::move(*decoded), stop)) return;
      continue;
    }
    const InvocationOutcome& outcome = std::get<gateway::StreamFinal>(*item).outcome;
    if (outcome.variant != OutcomeVariant::Ok) {
      // Only the error half of this result is passed on; a fixed message stands in should a non-Ok
      // outcome still yield text.
      auto text = model_outcome_text(outcome);
      (void)sink.send(fail(text ? EngineError::ai("model invocation failed") : text.error()), stop);
    }
    return;
  }
}

}  // namespace corvane::invocation::targets
