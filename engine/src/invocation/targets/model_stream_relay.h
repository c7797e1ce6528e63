#pragma once
// Relaying a streamed model call to its caller: the items of a gateway stream (reply chunks
// as JSON, then the final outcome) become the caller's Ollama chat chunks, one by one as they
// arrive, followed by an error item when the call did not end Ok. One relay per stream; it
// waits while the caller's channel is full and never drops a chunk.

#include <stop_token>

#include "invocation/gateway/gateway.h"
#include "llm/client.h"

namespace corvane::invocation::targets {

// Runs until the source ends or the sink closes: each chunk read as an `OllamaChatChunk`
// (one that does not read sends Ai "stream chunk decode: {}" and ends the relay); an Ok
// outcome ends it quietly, any other outcome sends `model_outcome_text`'s error. The caller
// closes its sink afterwards.
void relay_model_stream(gateway::GatewayStream& source, runtime::BoundedChannel<llm::StreamItem>& sink,
                        std::stop_token stop = {});

}  // namespace corvane::invocation::targets
