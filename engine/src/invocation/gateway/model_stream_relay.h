#pragma once
// Reading a streamed model call as a model reply: the items of a gateway stream (reply chunks
// as JSON, then the final outcome) become the caller's Ollama chat chunks, one by one as they
// arrive, followed by an error item when the call did not end Ok. The reply is pulled: its
// reader takes each item straight from the gateway stream, on its own thread.

#include <optional>

#include "invocation/gateway/gateway.h"
#include "llm/client.h"

namespace corvane::invocation::gateway {

// The reply of `source`, after `head` when one is given (a first chunk already taken from it):
// each chunk read as an `OllamaChatChunk` (one that does not read gives Ai "stream chunk
// decode: {}" and ends the reply); an Ok outcome ends it quietly, any other outcome gives
// `model_outcome_text`'s error. Closing the reply closes `source`.
llm::ModelStream model_reply_stream(GatewayStream source, std::optional<llm::OllamaChatChunk> head = {});

}  // namespace corvane::invocation::gateway
