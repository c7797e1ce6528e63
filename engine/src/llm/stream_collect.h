#pragma once
// Collecting a streamed reply into one text: the contents of the chunks in arrival order,
// nothing inserted and nothing trimmed, up to and including the chunk marked done. An error
// item fails the whole reply (the text so far is dropped); a stream that ends without a done
// chunk gives what arrived. Used by the clients whose completions are their streams read whole.

#include <stop_token>
#include <string>

#include "core/error.h"
#include "llm/client.h"

namespace corvane::llm {

// Reads `stream` to its end. When `stop` fires first: the Ai error "{client}: the completion
// was cancelled".
Result<std::string> collect_model_stream(ModelStream& stream, std::string_view client, std::stop_token stop = {});

}  // namespace corvane::llm
