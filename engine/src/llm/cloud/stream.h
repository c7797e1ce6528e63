#pragma once
// The streamed chat completion of the cloud client: the request, and the decoder task that
// turns the server-sent events of the reply into stream items.
//
// The decoder runs as the producer of the returned `ModelStream`, which owns it: dropping
// the receiver stops the decoder and joins it. The caller's cancel signal moves into the
// task; the decoder watches it while it waits for the body (not while it waits for room in
// the channel, whose bound of 64 items slows the transfer down to the consumer).

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "llm/cancel_signal.h"
#include "llm/client.h"
#include "llm/cloud/wire.h"
#include "llm/egress/egress_request.h"
#include "runtime/channel.h"

namespace corvane::llm::cloud {

// A reply body: streamed as it arrives, or whole (a 2xx reply that came back buffered).
using CloudReplyBody = std::variant<egress::EgressStream, std::string>;

// Starts the streamed call. AI errors before any item: "Cloud API key is empty. Open AI
// Settings → Cloud and enter your key.", "Cloud base URL is not configured for the selected
// vendor.", a whole non-2xx reply's `cloud_http_error_text` (label "chat"), or the
// transport's error. Items: one chunk per data event, "[DONE]" as a final "stop" chunk, a
// failing body as one "Cloud stream: {}" error item.
Result<ModelStream> cloud_stream(const CloudClientSettings& settings, std::string_view model, Messages messages,
                                 const std::optional<std::string>& system, CancelSignal cancel);

// Starts `decode_cloud_stream` as the producer of a new 64-item stream.
Result<ModelStream> spawn_cloud_stream_decoder(CloudReplyBody body, std::string model, CancelSignal cancel);

// The decoder loop: reads `body`, sends chunks into `out`, and returns when the stream has
// ended ("[DONE]", a finish reason, the end or failure of the body), when `cancel` fires, when
// `stop` is requested or when `out` is closed by its reader.
void decode_cloud_stream(CloudReplyBody body, runtime::BoundedChannel<StreamItem>& out, const std::string& model,
                         const CancelSignal& cancel, std::stop_token stop);

}  // namespace corvane::llm::cloud
